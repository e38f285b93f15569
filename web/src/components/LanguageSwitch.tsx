import { Languages } from 'lucide-react';
import { laterModule } from '@/entry/later';
import { useI18n } from '@/i18n/I18nProvider';
import type { Language } from '@/i18n/translations';
import { Tooltip } from './ui/tooltip';
import { Button } from './ui/button';

export const LANGUAGES: { value: Language; label: string }[] = [
  { value: 'en', label: 'English' },
  { value: 'zh-CN', label: '简体中文' },
];

const languageMenu = laterModule(() => import('./LanguageMenu'));

/** The switch's button; only the one that opens the menu carries the test id. */
export function languageButton(language: Language, label: string, live: boolean) {
  return (
    <Button
      variant="ghost"
      size="icon-sm"
      aria-label={label}
      data-testid={live ? 'language-switch' : undefined}
      data-language={language}
      className="text-muted-foreground hover:text-foreground"
    >
      <Languages />
    </Button>
  );
}

/** Until the menu's code has loaded, just after the first paint, the switch shows as its button alone. */
export function LanguageSwitch() {
  const { language, t } = useI18n();
  const menu = languageMenu.useLoaded();
  if (menu) return <menu.LanguageMenu />;
  return <Tooltip content={t('common.language')}>{languageButton(language, t('common.language'), false)}</Tooltip>;
}
