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

/** Where the selection prompt may go: pixels from the pane's top. */
export interface PromptAnchor {
  /** The bottom of the selection's last line and the top of its first. */
  below: number;
  above: number;
  /** The line the cursor stands on. */
  cursorTop: number;
  cursorBottom: number;
}

export const PROMPT_GAP = 4;

/**
 * The selection prompt's top edge: under the selection when it fits in the
 * pane, else over it, else at the pane's edge away from the cursor. The
 * selection's own lines are never covered where there is room, and the
 * cursor's line never.
 */
export function popoverTop(anchor: PromptAnchor, height: number, paneHeight: number): number {
  if (anchor.below + PROMPT_GAP + height <= paneHeight) return anchor.below + PROMPT_GAP;
  if (anchor.above - PROMPT_GAP - height >= 0) return anchor.above - PROMPT_GAP - height;
  const cursorInLowerHalf = (anchor.cursorTop + anchor.cursorBottom) / 2 > paneHeight / 2;
  return cursorInLowerHalf ? PROMPT_GAP : Math.max(PROMPT_GAP, paneHeight - height - PROMPT_GAP);
}
