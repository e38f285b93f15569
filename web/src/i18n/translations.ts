// Translation tables and lookup. Texts may hold "{name}" placeholders.
import { en } from './en';
import { zhCN } from './zh-CN';
import { readItem, StorageKey, writeItem } from '@/lib/storage';

export type Language = 'en' | 'zh-CN';
export type TranslationKey = keyof typeof en;
export type TranslationVars = Record<string, string | number>;

export const translations: Record<Language, Record<TranslationKey, string>> = {
  en,
  'zh-CN': zhCN,
};

export function translate(language: Language, key: TranslationKey, vars?: TranslationVars): string {
  // A count of one reads in the singular where the table has "<key>.one".
  if (vars?.count === 1 && `${key}.one` in translations.en) key = `${key}.one` as TranslationKey;
  // A key missing from both tables is a programming error; the key itself is the least harmful text.
  let text: string = translations[language][key] ?? translations.en[key] ?? key;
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
