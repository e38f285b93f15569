import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { initialLanguage, storeLanguage, translate, type Language, type TranslationKey, type TranslationVars } from './translations';

export interface I18nValue {
  language: Language;
  setLanguage(language: Language): void;
  t(key: TranslationKey, vars?: TranslationVars): string;
}

const fallback: I18nValue = {
  language: 'en',
  setLanguage: () => undefined,
  t: (key, vars) => translate('en', key, vars),
};

const I18nContext = createContext<I18nValue>(fallback);

export function I18nProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState<Language>(() => initialLanguage());

  useEffect(() => {
    document.documentElement.lang = language;
  }, [language]);

  const setLanguage = useCallback((next: Language) => {
    setLanguageState(next);
    storeLanguage(next);
  }, []);

  const value = useMemo<I18nValue>(
    () => ({ language, setLanguage, t: (key, vars) => translate(language, key, vars) }),
    [language, setLanguage],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
