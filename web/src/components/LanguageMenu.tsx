// The language menu's Radix parts. They load after the first paint (see LanguageSwitch.tsx).
import { DropdownMenu } from 'radix-ui';
import { Check } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Tooltip } from './ui/tooltip';
import { LANGUAGES, languageButton } from './LanguageSwitch';

export function LanguageMenu() {
  const { language, setLanguage, t } = useI18n();
  return (
    <DropdownMenu.Root>
      <Tooltip content={t('common.language')}>
        <DropdownMenu.Trigger asChild>{languageButton(language, t('common.language'), true)}</DropdownMenu.Trigger>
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
