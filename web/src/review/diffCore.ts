// Line differences of whole files for the review: display rows with up to two
// unchanged lines around each change, and changed line ranges. Runs inside
// the review-diff worker.
import { Text } from '@codemirror/state';
import { Chunk } from '@codemirror/merge';

export interface LineRange {
  start: number;
  end: number;
}

export interface DiffRow {
  kind: 'context' | 'removed' | 'added' | 'gap';
  number?: number;
  text: string;
}

export interface ChangeBlock {
  before: LineRange | null;
  after: LineRange | null;
  context: LineRange | null;
}

export const ROWS_TIMEOUT_MS = 50;
export const BLOCKS_TIMEOUT_MS = 100;

const toText = (s: string) => Text.of(s.split('\n'));

interface LineChunk {
  before: LineRange | null;
  after: LineRange | null;
  /** Where the chunk starts in the after text, as a character position. */
  fromB: number;
}

function lineChunks(a: Text, b: Text, timeout: number): LineChunk[] {
  return Chunk.build(a, b, { timeout }).map((c) => ({
    before: c.toA > c.fromA ? { start: a.lineAt(c.fromA).number, end: a.lineAt(c.endA).number } : null,
    after: c.toB > c.fromB ? { start: b.lineAt(c.fromB).number, end: b.lineAt(c.endB).number } : null,
    fromB: c.fromB,
  }));
}

export function diffRows(before: string, after: string): DiffRow[] {
  const a = toText(before);
  const b = toText(after);
  const chunks = lineChunks(a, b, ROWS_TIMEOUT_MS);
  const rows: DiffRow[] = [];
  const context = (from: number, to: number) => {
    for (let n = from; n <= to; n++) rows.push({ kind: 'context', number: n, text: b.line(n).text });
  };
  const firstAfterLine = (c: LineChunk) => b.lineAt(Math.min(c.fromB, b.length)).number;
  let next = 1;
  chunks.forEach((chunk, i) => {
    const f = firstAfterLine(chunk);
    const u = Math.max(next, f - 2);
    if (u > next) rows.push({ kind: 'gap', text: '…' });
    context(u, f - 1);
    if (chunk.before) for (let n = chunk.before.start; n <= chunk.before.end; n++) rows.push({ kind: 'removed', number: n, text: a.line(n).text });
    if (chunk.after) {
      for (let n = chunk.after.start; n <= chunk.after.end; n++) rows.push({ kind: 'added', number: n, text: b.line(n).text });
      next = chunk.after.end + 1;
    } else {
      next = f;
    }
    const d = i + 1 < chunks.length ? firstAfterLine(chunks[i + 1]) - 1 : b.lines;
    const p = Math.min(d, next + 1);
    context(next, p);
    next = p + 1;
  });
  if (chunks.length > 0 && next <= b.lines) rows.push({ kind: 'gap', text: '…' });
  return rows;
}

export function diffBlocks(before: string, after: string): ChangeBlock[] {
  const a = toText(before);
  const b = toText(after);
  const blank = (n: number) => b.line(n).text.trim() === '';
  return lineChunks(a, b, BLOCKS_TIMEOUT_MS).map((c) => {
    let context: LineRange | null = null;
    if (!c.after && c.fromB > 0) {
      let line = b.lineAt(Math.min(c.fromB - 1, b.length)).number;
      while (line > 1 && blank(line)) line--;
      context = blank(line) ? null : { start: line, end: line };
    }
    return { before: c.before, after: c.after, context };
  });
}
