// Translation tables and lookup. Texts may hold "{name}" placeholders.
import { en } from './en';
import { readItem, StorageKey, writeItem } from '@/lib/storage';

export type Language = 'en' | 'zh-CN';
export type TranslationKey = keyof typeof en;
export type TranslationVars = Record<string, string | number>;
export type TranslationTable = Record<TranslationKey, string>;

// The English table is always here. The Chinese one is a chunk of its own,
// loaded when it is first needed: building its texts took about 20 ms of
// every start, in either language.
const tables: Partial<Record<Language, TranslationTable>> = { en };
const loading = new Map<Language, Promise<TranslationTable>>();
const loaders: Record<Exclude<Language, 'en'>, () => Promise<TranslationTable>> = {
  'zh-CN': () => import('./zh-CN').then((m) => m.zhCN),
};

export function isTranslationKey(key: string): key is TranslationKey {
  return key in en;
}

/** Whether `language`'s texts are here, so that `translate` gives them rather than English. */
export function hasLanguage(language: Language): boolean {
  return tables[language] !== undefined;
}

/** Brings `language`'s table in; a failed load may be tried again. */
export function loadLanguage(language: Language): Promise<TranslationTable> {
  const table = tables[language];
  if (table) return Promise.resolve(table);
  let pending = loading.get(language);
  if (!pending) {
    pending = loaders[language as Exclude<Language, 'en'>]().then(
      (loaded) => {
        tables[language] = loaded;
        return loaded;
      },
      (error: unknown) => {
        loading.delete(language);
        throw error;
      },
    );
    loading.set(language, pending);
  }
  return pending;
}

/** The text of `key` in `language`; English while that language's table is not loaded yet. */
export function translate(language: Language, key: TranslationKey, vars?: TranslationVars): string {
  // A count of one reads in the singular where the table has "<key>.one".
  if (vars?.count === 1 && `${key}.one` in en) key = `${key}.one` as TranslationKey;
  // A key missing from both tables is a programming error; the key itself is the least harmful text.
  let text: string = tables[language]?.[key] ?? en[key] ?? key;
  if (vars) {
    // Members apply in order, so a value holding a later placeholder is expanded too.
    for (const [name, value] of Object.entries(vars)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

/** "zh-CN" when the web view's language starts with "zh", else "en". */
export function detectLanguage(navigatorLanguage?: string | null): Language {
  let lang = navigatorLanguage;
  if (lang === undefined) {
    try {
      lang = (globalThis as { navigator?: { language?: string } }).navigator?.language ?? null;
    } catch {
      lang = null;
    }
  }
  return typeof lang === 'string' && lang.toLowerCase().startsWith('zh') ? 'zh-CN' : 'en';
}

/** The stored choice when it is exactly "en" or "zh-CN"; otherwise detected (and not stored). */
export function initialLanguage(navigatorLanguage?: string | null): Language {
  const stored = readItem(StorageKey.language);
  if (stored === 'en' || stored === 'zh-CN') return stored;
  return detectLanguage(navigatorLanguage);
}

export function storeLanguage(language: Language): void {
  writeItem(StorageKey.language, language);
}

/** Placeholder names of a text, sorted (for the parity test and checks). */
export function placeholdersOf(text: string): string[] {
  return [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1] as string))].sort();
}
