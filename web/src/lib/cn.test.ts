import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { twMerge } from 'tailwind-merge';
import { cn, forgetMerges, KEPT_MERGES, saveMerges, SAVE_DELAY_MS } from './cn';
import { createBlockedStorage, createMemoryStorage, setStorageForTests, StorageKey } from './storage';

declare const __TAILWIND_MERGE_VERSION__: string;

describe('class names merged across starts', () => {
  let storage: ReturnType<typeof createMemoryStorage>;
  const kept = () => JSON.parse(storage.data.get(StorageKey.classMerges) ?? 'null') as { version: string; merges: [string, string][] } | null;

  beforeEach(() => {
    vi.useFakeTimers();
    storage = createMemoryStorage();
    setStorageForTests(storage);
    forgetMerges();
  });
  afterEach(() => {
    forgetMerges();
    setStorageForTests(null);
    vi.useRealTimers();
  });

  it.each([
    [['h-9 px-4', 'h-8'], 'px-4 h-8'],
    [['p-2', false, undefined, { 'p-4': true, hidden: false }], 'p-4'],
    [['text-sm text-muted-foreground', 'text-xs text-destructive'], 'text-xs text-destructive'],
    [['size-4', 'size-3.5', 'size-4'], 'size-4'],
  ])('%j merges as tailwind-merge does, the first time and from memory', (inputs, merged) => {
    expect(cn(...inputs)).toBe(merged);
    expect(cn(...inputs)).toBe(merged);
    forgetMerges();
    expect(cn(...inputs)).toBe(merged);
  });

  it('keeps the merges a while after the first new one, and the next start takes them from storage', () => {
    cn('h-9 px-4', 'h-8');
    expect(kept()).toBeNull();
    vi.advanceTimersByTime(SAVE_DELAY_MS);
    expect(kept()).toEqual({ version: __TAILWIND_MERGE_VERSION__, merges: [['h-9 px-4 h-8', 'px-4 h-8']] });

    // A start that finds a merge kept takes it as it is: tailwind-merge is not asked.
    storage.data.set(StorageKey.classMerges, JSON.stringify({ version: __TAILWIND_MERGE_VERSION__, merges: [['p-2 p-4', 'kept']] }));
    forgetMerges();
    expect(cn('p-2', 'p-4')).toBe('kept');
  });

  it.each([
    ['another version of tailwind-merge', JSON.stringify({ version: '0.0.0-other', merges: [['p-2 p-4', 'stale']] })],
    ['text that is no JSON', '{"version":'],
    ['entries of the wrong shape', JSON.stringify({ version: __TAILWIND_MERGE_VERSION__, merges: [['p-2 p-4', 7], 'p-2 p-4', null] })],
    ['no list of merges', JSON.stringify({ version: __TAILWIND_MERGE_VERSION__, merges: { 'p-2 p-4': 'stale' } })],
  ])('merges kept by %s are not used', (_name, stored) => {
    storage.data.set(StorageKey.classMerges, stored);
    expect(cn('p-2', 'p-4')).toBe(twMerge('p-2 p-4'));
  });

  it('keeps the most recently used merges when there are more than it keeps', () => {
    const names = Array.from({ length: KEPT_MERGES + 10 }, (_, i) => `w-${i} w-${i + 1}`);
    for (const name of names) cn(name);
    // Used again: now among the most recent.
    cn(names[0]);
    saveMerges();
    const merges = kept()?.merges ?? [];
    expect(merges).toHaveLength(KEPT_MERGES);
    expect(merges.at(-1)).toEqual([names[0], twMerge(names[0])]);
    expect(merges.some(([input]) => input === names[1])).toBe(false);
    expect(merges.some(([input]) => input === names.at(-1))).toBe(true);
  });

  it('merges without storage', () => {
    setStorageForTests(createBlockedStorage());
    expect(cn('h-9', 'h-8')).toBe('h-8');
    expect(() => vi.advanceTimersByTime(SAVE_DELAY_MS)).not.toThrow();
  });
});
