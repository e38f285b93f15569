// Small text helpers for long documents.

/**
 * The first `count` lines of a text, without splitting the rest of it: what
 * is asked of a file's head at every render or lint must not cost its length.
 */
export function firstLines(text: string, count: number): string[] {
  const lines: string[] = [];
  let start = 0;
  while (lines.length < count) {
    const end = text.indexOf('\n', start);
    lines.push(text.slice(start, end < 0 ? text.length : end));
    if (end < 0) break;
    start = end + 1;
  }
  return lines;
}
