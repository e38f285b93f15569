import { describe, expect, it } from 'vitest';
import { fetchInParts } from './fetchInParts';

const FILE = Uint8Array.from({ length: 1000 }, (_, i) => i % 251);

/** A server of FILE that answers Range as `mode` says, recording what it was asked. */
function server(mode: 'parts' | 'whole' | 'missing' | 'gap' | 'empty') {
  const asked: string[] = [];
  const fetcher = async (_url: string, init: RequestInit) => {
    const range = (init.headers as Record<string, string>).Range;
    asked.push(range);
    if (mode === 'whole') return new Response(FILE.slice(), { status: 200 });
    if (mode === 'missing') return new Response('Not found', { status: 404 });
    const [, a, b] = /^bytes=(\d+)-(\d+)$/.exec(range) as RegExpExecArray;
    let first = Number(a);
    const last = Math.min(Number(b), FILE.length - 1);
    if (mode === 'gap' && first > 0) first += 1;
    const body = mode === 'empty' ? new Uint8Array(0) : FILE.slice(first, last + 1);
    return new Response(body, { status: 206, headers: { 'Content-Range': `bytes ${first}-${last}/${FILE.length}` } });
  };
  return { asked, fetcher };
}

describe('fetchInParts', () => {
  it('asks for one part after another and joins them', async () => {
    const { asked, fetcher } = server('parts');
    expect(await fetchInParts('/engine.wasm', 300, fetcher)).toEqual(FILE);
    expect(asked).toEqual(['bytes=0-299', 'bytes=300-599', 'bytes=600-899', 'bytes=900-1199']);
  });

  it('takes the whole file from a server that ignores the range', async () => {
    const { asked, fetcher } = server('whole');
    expect(await fetchInParts('/engine.wasm', 300, fetcher)).toEqual(FILE);
    expect(asked).toHaveLength(1);
  });

  it.each([
    ['an error status', 'missing', /status 404/],
    ['a part that skips bytes', 'gap', /does not follow/],
    ['an empty part', 'empty', /does not follow/],
  ] as const)('rejects %s', async (_name, mode, error) => {
    await expect(fetchInParts('/engine.wasm', 300, server(mode).fetcher)).rejects.toThrow(error);
  });
});
