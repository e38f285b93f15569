import { afterEach, describe, expect, it } from 'vitest';
import { createBlockedStorage, createMemoryStorage, migrateLegacyStorageKey, setStorageForTests } from '@/lib/storage';
import { clampCompileTimeLimit, clampEditorFontSize, createSettingsStore, normalizeSettings } from './settings';

const KEY = 'codex-lumora-settings';
const LEGACY = 'legacy-lumora-settings';
afterEach(() => setStorageForTests(null));

describe('clampEditorFontSize', () => {
  it.each([
    [9.6, 10],
    [12.5, 13],
    [40, 32],
    [-3, 10],
    [14, 14],
    ['16', 14],
    [Number.NaN, 14],
    [Number.POSITIVE_INFINITY, 14],
    [undefined, 14],
    [null, 14],
  ])('%s gives %s', (input, out) => {
    expect(clampEditorFontSize(input)).toBe(out);
  });
});

describe('clampCompileTimeLimit', () => {
  it.each([
    [600, 600],
    [0, 1],
    [2.4, 2],
    [90000, 86400],
    ['60', 600],
    [Number.NaN, 600],
    [null, 600],
  ])('%s gives %s', (input, out) => {
    expect(clampCompileTimeLimit(input)).toBe(out);
  });
});

describe('normalizeSettings', () => {
  it.each([
    [{ autoRecompile: 'yes', vimMode: 1, editorFontSize: 40 }, { autoRecompile: false, visualChangeReports: false, vimMode: false, editorFontSize: 32, compileTimeLimitSeconds: 600, welcomeDismissed: false, environmentIssuesSeen: null }],
    [
      { autoRecompile: true, visualChangeReports: true, vimMode: true, editorFontSize: 16, compileTimeLimitSeconds: 120, welcomeDismissed: true, environmentIssuesSeen: ['codexMissing', 7] },
      { autoRecompile: true, visualChangeReports: true, vimMode: true, editorFontSize: 16, compileTimeLimitSeconds: 120, welcomeDismissed: true, environmentIssuesSeen: ['codexMissing'] },
    ],
    [undefined, { autoRecompile: false, visualChangeReports: false, vimMode: false, editorFontSize: 14, compileTimeLimitSeconds: 600, welcomeDismissed: false, environmentIssuesSeen: null }],
    ['text', { autoRecompile: false, visualChangeReports: false, vimMode: false, editorFontSize: 14, compileTimeLimitSeconds: 600, welcomeDismissed: false, environmentIssuesSeen: null }],
    [{ other: 1, editorFontSize: '20' }, { autoRecompile: false, visualChangeReports: false, vimMode: false, editorFontSize: 14, compileTimeLimitSeconds: 600, welcomeDismissed: false, environmentIssuesSeen: null }],
  ])('%j', (stored, out) => {
    expect(normalizeSettings(stored)).toEqual(out);
  });
});

function load(initial: Record<string, string>) {
  const mem = createMemoryStorage(initial);
  setStorageForTests(mem);
  return { mem, store: createSettingsStore() };
}

describe('loading and saving', () => {
  it('loads wrong types and an out-of-range size through the normalisation, writing nothing at version 1', () => {
    const text = JSON.stringify({ state: { autoRecompile: 'yes', vimMode: 1, editorFontSize: 40 }, version: 1 });
    const { mem, store } = load({ [KEY]: text });
    const s = store.getState();
    expect([s.autoRecompile, s.vimMode, s.editorFontSize]).toEqual([false, false, 32]);
    expect(mem.getItem(KEY)).toBe(text);
  });

  it('writes back an older version at once, normalised, as version 1', () => {
    const { mem } = load({ [KEY]: JSON.stringify({ state: { vimMode: true, editorFontSize: 9.6, junk: 1 }, version: 0 }) });
    expect(JSON.parse(mem.getItem(KEY)!)).toEqual({
      state: { autoRecompile: false, visualChangeReports: false, vimMode: true, editorFontSize: 10, compileTimeLimitSeconds: 600, welcomeDismissed: false, environmentIssuesSeen: null },
      version: 1,
    });
  });

  it('keeps the defaults for text that is not JSON, and still works', () => {
    const { mem, store } = load({ [KEY]: '{nope' });
    expect(store.getState().editorFontSize).toBe(14);
    expect(mem.getItem(KEY)).toBe('{nope');
    store.getState().setVimMode(true);
    expect(JSON.parse(mem.getItem(KEY)!).state.vimMode).toBe(true);
  });

  it('every setter writes every field; the font size is clamped', () => {
    const { mem, store } = load({});
    expect(mem.getItem(KEY)).toBeNull();
    store.getState().setEditorFontSize(99);
    expect(JSON.parse(mem.getItem(KEY)!)).toEqual({
      state: { autoRecompile: false, visualChangeReports: false, vimMode: false, editorFontSize: 32, compileTimeLimitSeconds: 600, welcomeDismissed: false, environmentIssuesSeen: null },
      version: 1,
    });
  });

  it('keeps the compile time limit, clamped, across a reload', () => {
    const { mem, store } = load({});
    store.getState().setCompileTimeLimitSeconds(0.4);
    expect(store.getState().compileTimeLimitSeconds).toBe(1);
    store.getState().setCompileTimeLimitSeconds(180);
    setStorageForTests(mem);
    expect(createSettingsStore().getState().compileTimeLimitSeconds).toBe(180);
  });

  it('adopts the legacy key once and removes it', () => {
    const legacy = JSON.stringify({ state: { autoRecompile: true }, version: 1 });
    const { mem, store } = load({ [LEGACY]: legacy });
    expect(store.getState().autoRecompile).toBe(true);
    expect(mem.getItem(KEY)).toBe(legacy);
    expect(mem.getItem(LEGACY)).toBeNull();
  });

  it('ignores and removes the legacy key when the current key has a value', () => {
    const current = JSON.stringify({ state: { autoRecompile: false }, version: 1 });
    const { mem, store } = load({ [KEY]: current, [LEGACY]: JSON.stringify({ state: { autoRecompile: true }, version: 1 }) });
    expect(store.getState().autoRecompile).toBe(false);
    expect(mem.getItem(LEGACY)).toBeNull();
  });

  it('the adoption leaves other keys alone and returns the key', () => {
    const mem = createMemoryStorage({ 'legacy-lumora-other': 'x' });
    setStorageForTests(mem);
    expect(migrateLegacyStorageKey('theme')).toBe('theme');
    expect(mem.getItem('legacy-lumora-other')).toBe('x');
  });

  it('starts from the defaults when storage throws', () => {
    setStorageForTests(createBlockedStorage());
    const store = createSettingsStore();
    store.getState().setAutoRecompile(true);
    expect(store.getState().autoRecompile).toBe(true);
  });
});
