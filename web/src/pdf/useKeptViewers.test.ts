import { describe, expect, it } from 'vitest';
import { forgetEvicted, keepViewer, KEPT_VIEWERS } from './useKeptViewers';

describe('kept viewers', () => {
  it('keeps five viewers at most, the shown one first', () => {
    let mounted: string[] = [];
    for (const k of ['a', 'b', 'c', 'd', 'e', 'f']) mounted = keepViewer(mounted, k);
    expect(mounted).toEqual(['f', 'e', 'd', 'c', 'b']);
    expect(mounted).toHaveLength(KEPT_VIEWERS);
    expect(keepViewer(mounted, 'c')).toEqual(['c', 'f', 'e', 'd', 'b']);
  });

  it.each([
    ['an evicted document loses its bytes', ['a', 'b', 'c'], ['b', 'c'], 'c', ['b', 'c']],
    ['the shown document keeps its bytes even when not kept yet', ['a', 'b', 'c'], ['b'], 'c', ['b', 'c']],
    ['nothing kept but the shown one', ['a', 'b'], [], 'a', ['a']],
  ])('%s', (_name, held, kept, shown, left) => {
    const bytes = new Map(held.map((k) => [k, new Uint8Array([k.charCodeAt(0)])]));
    forgetEvicted(bytes, kept, shown);
    expect([...bytes.keys()].sort()).toEqual(left);
  });
});
