import { describe, expect, it } from 'vitest';
import { fittingItems } from './overflow';

describe('toolbar overflow', () => {
  const items = [
    { key: 'a', priority: 3, width: 30 },
    { key: 'b', priority: 1, width: 30 },
    { key: 'wide', priority: 2, width: 100 },
    { key: 'c', priority: 0, width: 20 },
  ];
  it.each([
    ['all fit: no menu needed', 180, ['a', 'b', 'wide', 'c']],
    ['the highest priorities that fit beside the menu button', 170, ['a', 'wide']],
    ['a wide item skipped lets narrower ones in', 120, ['a', 'b', 'c']],
    ['nothing fits', 20, []],
  ])('%s', (_name, room, keys) => {
    expect([...fittingItems(items, room, 32)].sort()).toEqual([...keys].sort());
  });
});
