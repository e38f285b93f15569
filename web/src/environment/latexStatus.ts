// What the LaTeX status card says, from the last TeX detection.
import type { TexStatus } from '@/pdf/latexApi';

export type LatexCardState = 'checking' | 'failed' | 'missing' | 'installed';

/**
 * pdflatex is what new projects compile with, so a TeX installation without
 * it (only xelatex or lualatex) still counts as missing.
 */
export function latexCardState(checking: boolean, result: TexStatus | null, error: string | null): LatexCardState {
  if (checking) return 'checking';
  if (error !== null) return 'failed';
  if (!result || !result.engines.includes('pdflatex')) return 'missing';
  return 'installed';
}
