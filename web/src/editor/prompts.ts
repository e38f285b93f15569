// The prompts that the problems panel and the selection prompt send to the chat.

export interface Problem {
  from: number;
  to: number;
  severity: 'error' | 'warning' | 'info';
  message: string;
  /** 1-based line of `from`. */
  line: number;
}

export function oneProblemPrompt(file: string, line: number, message: string): string {
  return `[Lint error in ${file}:${line}]\n[Error: ${message}]\n\nFix this lint error.`;
}

export function allProblemsPrompt(file: string, problems: readonly Problem[]): string {
  const lines = problems.map((p) => `- ${file}:${p.line} — ${p.message}`).join('\n');
  return `[Lint errors in ${file}]\n${lines}\n\nFix all these lint errors.`;
}

export interface LineColumn {
  line: number;
  column: number;
}

/** "@path:l:c-l:c" with lines and columns counted from 1. */
export function selectionLabel(path: string, start: LineColumn, end: LineColumn): string {
  return `@${path}:${start.line}:${start.column}-${end.line}:${end.column}`;
}

/** The selection prompt's left edge: the anchor's, kept between 8 px and the pane width minus 272 px. */
export function popoverLeft(anchorX: number, paneWidth: number): number {
  return Math.max(8, Math.min(anchorX, paneWidth - 272));
}
