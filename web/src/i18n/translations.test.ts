import { afterEach, describe, expect, it } from 'vitest';
import { createMemoryStorage, setStorageForTests } from '@/lib/storage';
import { detectLanguage, initialLanguage, placeholdersOf, translate, translations } from './translations';

afterEach(() => setStorageForTests(null));

describe('translation tables', () => {
  const en = Object.keys(translations.en);
  const zh = Object.keys(translations['zh-CN']);

  it('hold the same 626 keys in the same order', () => {
    expect(en).toHaveLength(626);
    expect(zh).toEqual(en);
  });

  it('carry the same placeholders in both languages', () => {
    const mismatched = en.filter(
      (k) => placeholdersOf(translations.en[k as keyof typeof translations.en]).join() !== placeholdersOf(translations['zh-CN'][k as keyof typeof translations.en]).join(),
    );
    expect(mismatched).toEqual([]);
  });

  it('have no empty text', () => {
    for (const lang of ['en', 'zh-CN'] as const) {
      expect(Object.entries(translations[lang]).filter(([, v]) => !v.trim())).toEqual([]);
    }
  });

  it('name the product Lumora and speak of Linux, not the Mac', () => {
    const all = [...Object.values(translations.en), ...Object.values(translations['zh-CN'])].join('\n');
    expect(all).not.toMatch(/Scrivora|⌘|Cmd\+|this Mac|MacTeX|Homebrew/);
  });

  it('uses a lower-camel area and name for every key', () => {
    for (const key of en) expect(key).toMatch(/^[a-z][a-zA-Z]*\.[a-z][a-zA-Z]*(\.[a-z][a-zA-Z]*)?$/);
  });
});

describe('translate', () => {
  it('replaces placeholders in the order of the members', () => {
    expect(translate('en', 'sync.packing', { done: 3, total: 10 })).toBe('Packing 3/10 files…');
    expect(translate('en', 'sync.packing', { done: 3 })).toBe('Packing 3/{total} files…');
    expect(translate('en', 'sync.packing', { done: 3, total: 10, other: 'x' })).toBe('Packing 3/10 files…');
    expect(translate('en', 'sync.packing', { done: '{total}', total: 7 })).toBe('Packing 7/7 files…');
  });

  it('reads the Chinese table', () => {
    expect(translate('zh-CN', 'picker.allProjects')).toBe('所有项目');
  });
});

describe('choosing the language', () => {
  it.each([
    ['zh-TW', 'zh-CN'],
    ['ZH-hk', 'zh-CN'],
    ['en-GB', 'en'],
    ['fr', 'en'],
    ['', 'en'],
    [null, 'en'],
  ] as const)('web view language %s gives %s', (nav, lang) => {
    expect(detectLanguage(nav)).toBe(lang);
  });

  it.each([
    ['en', 'zh-TW', 'en'],
    ['zh-CN', 'en-US', 'zh-CN'],
    ['EN', 'zh-TW', 'zh-CN'],
    ['zh', 'en-US', 'en'],
    ['zh-TW', 'en-US', 'en'],
  ] as const)('a stored %s with web view %s gives %s', (stored, nav, lang) => {
    setStorageForTests(createMemoryStorage({ 'codex-lumora-language': stored }));
    expect(initialLanguage(nav)).toBe(lang);
  });
});
