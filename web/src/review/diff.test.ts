import { describe, expect, it } from 'vitest';
import { diffBlocks, diffRows, type DiffRow } from './diffCore';
import { CACHE_ENTRIES, createReviewDiffClient, INVALID_RESPONSE, ROWS_FAILED, type WorkerLike } from './diffClient';

const lines = (n: number, f = (i: number) => `line ${i}`) => Array.from({ length: n }, (_, i) => f(i + 1)).join('\n');
const shape = (rows: DiffRow[]) => rows.map((r) => (r.kind === 'gap' ? 'gap' : `${r.kind[0]}${r.number}`)).join(' ');
const replace = (text: string, line: number, by: string) =>
  text
    .split('\n')
    .map((l, i) => (i + 1 === line ? by : l))
    .join('\n');

describe('display rows', () => {
  const hundred = lines(100);
  it.each([
    ['identical texts', hundred, hundred, ''],
    ['a change on line 1', hundred, replace(hundred, 1, 'X'), 'r1 a1 c2 c3 gap'],
    ['a change on the last line', hundred, replace(hundred, 100, 'X'), 'gap c98 c99 r100 a100'],
    ['one change in the middle', hundred, replace(hundred, 50, 'X'), 'gap c48 c49 r50 a50 c51 c52 gap'],
    ['changes four lines apart', hundred, replace(replace(hundred, 50, 'X'), 55, 'Y'), 'gap c48 c49 r50 a50 c51 c52 c53 c54 r55 a55 c56 c57 gap'],
    ['changes five lines apart', hundred, replace(replace(hundred, 50, 'X'), 56, 'Y'), 'gap c48 c49 r50 a50 c51 c52 gap c54 c55 r56 a56 c57 c58 gap'],
    ['a pure deletion', lines(10), lines(10).split('\n').filter((_, i) => i !== 4).join('\n'), 'gap c3 c4 r5 c5 c6 gap'],
  ])('%s', (_name, before, after, expected) => {
    expect(shape(diffRows(before, after))).toBe(expected);
  });

  it('keeps texts, numbers and the gap mark', () => {
    const rows = diffRows('a\nb\nc', 'a\nB\nc');
    expect(rows).toEqual([
      { kind: 'context', number: 1, text: 'a' },
      { kind: 'removed', number: 2, text: 'b' },
      { kind: 'added', number: 2, text: 'B' },
      { kind: 'context', number: 3, text: 'c' },
    ]);
    expect(diffRows(lines(20), replace(lines(20), 10, 'x')).at(-1)).toEqual({ kind: 'gap', text: '…' });
  });
});

describe('change blocks', () => {
  it.each([
    ['identical', 'a\nb', 'a\nb', []],
    ['a modified line', 'a\nb\nc', 'a\nB\nc', [{ before: { start: 2, end: 2 }, after: { start: 2, end: 2 }, context: null }]],
    ['a pure insertion', 'a\nc', 'a\nb\nc', [{ before: null, after: { start: 2, end: 2 }, context: null }]],
    ['deleting the first lines', 'x\ny\na\nb', 'a\nb', [{ before: { start: 1, end: 2 }, after: null, context: null }]],
    ['deleting after blank lines', 'a\n\n  \nx\nb', 'a\n\n  \nb', [{ before: { start: 4, end: 4 }, after: null, context: { start: 1, end: 1 } }]],
  ])('%s', (_name, before, after, expected) => {
    expect(diffBlocks(before, after)).toEqual(expected);
  });
});

describe('the review diff client', () => {
  function fakeWorkers(reply: (message: Record<string, unknown>) => unknown = (m) => ({ rows: diffRows(String(m.before), String(m.after)) })) {
    const started: { terminated: boolean }[] = [];
    const client = createReviewDiffClient(() => {
      const record = { terminated: false };
      started.push(record);
      const worker: WorkerLike = {
        onmessage: null,
        onerror: null,
        postMessage: (message) =>
          queueMicrotask(() => {
            if (record.terminated) return;
            const data = reply(message as Record<string, unknown>);
            if (data === 'crash') worker.onerror?.({});
            else worker.onmessage?.({ data } as MessageEvent);
          }),
        terminate: () => {
          record.terminated = true;
        },
      };
      return worker;
    });
    return { client, started };
  }
  const signal = () => new AbortController().signal;

  it('caches display rows by content, least recently used out first', async () => {
    const { client, started } = fakeWorkers();
    await client.diffRows('a', 'b', signal());
    await client.diffRows('a', 'b', signal());
    expect(started).toHaveLength(1);
    for (let i = 0; i < CACHE_ENTRIES; i++) await client.diffRows('x', `y${i}`, signal());
    expect(client.cache.map((e) => e.after)).toEqual(['y0', 'y1', 'y2', 'y3']);
    expect(started.every((w) => w.terminated)).toBe(true);
  });

  it('rejects at once when aborted before, and ends the worker when aborted during', async () => {
    const { client, started } = fakeWorkers();
    const before = new AbortController();
    before.abort();
    await expect(client.diffRows('a', 'b', before.signal)).rejects.toMatchObject({ name: 'AbortError', message: 'Cancelled' });
    expect(started).toHaveLength(0);
    const during = new AbortController();
    const pending = client.diffRows('a', 'c', during.signal);
    during.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(started[0].terminated).toBe(true);
  });

  it.each([
    ['a worker error event', () => 'crash', `Error: ${ROWS_FAILED}`],
    ['a reply without rows', () => ({}), `Error: ${INVALID_RESPONSE}`],
    ['a failure inside the worker', () => ({ error: 'RangeError: too big' }), 'Error: RangeError: too big'],
  ])('reports %s', async (_name, reply, text) => {
    const { client } = fakeWorkers(reply);
    const failure = await client.diffRows('a', 'b', signal()).catch((e) => String(e));
    expect(failure).toBe(text);
  });
});
