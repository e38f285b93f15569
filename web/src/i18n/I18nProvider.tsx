import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { createLogger } from '@/entry/log';
import { errorText } from '@/lib/errors';
import {
  hasLanguage,
  initialLanguage,
  loadLanguage,
  storeLanguage,
  translate,
  type Language,
  type TranslationKey,
  type TranslationVars,
} from './translations';

export interface I18nValue {
  language: Language;
  setLanguage(language: Language): void;
  t(key: TranslationKey, vars?: TranslationVars): string;
}

const log = createLogger('i18n');

const fallback: I18nValue = {
  language: 'en',
  setLanguage: () => undefined,
  t: (key, vars) => translate('en', key, vars),
};

const I18nContext = createContext<I18nValue>(fallback);

/** Loads the table of the language the page starts in, so that its first screen is already in it. */
export function loadStartupLanguage(): Promise<unknown> {
  return loadLanguage(initialLanguage());
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState<Language>(() => initialLanguage());
  // Counts the tables that arrived after the first render, so that the texts follow.
  const [arrived, setArrived] = useState(0);

  useEffect(() => {
    document.documentElement.lang = language;
    if (hasLanguage(language)) return;
    // Started without the table (it is normally loaded before the first render).
    loadLanguage(language).then(
      () => setArrived((n) => n + 1),
      (error: unknown) => log.error('Could not load the texts', { language, error: errorText(error) }),
    );
  }, [language]);

  const setLanguage = useCallback((next: Language) => {
    // The texts change once they are here, never to keys or a half-loaded table.
    loadLanguage(next).then(
      () => {
        setLanguageState(next);
        storeLanguage(next);
      },
      (error: unknown) => log.error('Could not load the texts', { language: next, error: errorText(error) }),
    );
  }, []);

  const value = useMemo<I18nValue>(
    () => ({ language, setLanguage, t: (key, vars) => translate(language, key, vars) }),
    // `arrived` changes the texts `t` gives without changing the language.
    [language, setLanguage, arrived],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
