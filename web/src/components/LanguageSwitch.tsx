import { Languages } from 'lucide-react';
import { DropdownMenu } from 'radix-ui';
import { Check } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import type { Language } from '@/i18n/translations';
import { Tooltip } from './ui/tooltip';
import { Button } from './ui/button';

const LANGUAGES: { value: Language; label: string }[] = [
  { value: 'en', label: 'English' },
  { value: 'zh-CN', label: '简体中文' },
];

export function LanguageSwitch() {
  const { language, setLanguage, t } = useI18n();
  return (
    <DropdownMenu.Root>
      <Tooltip content={t('common.language')}>
        <DropdownMenu.Trigger asChild>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={t('common.language')}
            data-testid="language-switch"
            data-language={language}
            className="text-muted-foreground hover:text-foreground"
          >
            <Languages />
          </Button>
        </DropdownMenu.Trigger>
      </Tooltip>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          side="top"
          align="start"
          sideOffset={6}
          className="z-[10000] min-w-36 rounded-lg border bg-popover p-1 text-popover-foreground shadow-lg"
        >
          {LANGUAGES.map((l) => (
            <DropdownMenu.Item
              key={l.value}
              data-testid={`language-option-${l.value}`}
              onSelect={() => setLanguage(l.value)}
              className="flex cursor-default select-none items-center justify-between gap-3 rounded-md px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent"
            >
              {l.label}
              {language === l.value && <Check className="size-4" />}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
