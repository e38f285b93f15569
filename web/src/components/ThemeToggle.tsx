import { Monitor, Moon, Sun } from 'lucide-react';
import { useTheme } from 'next-themes';
import { useI18n } from '@/i18n/I18nProvider';
import { TooltipIconButton } from './ui/tooltip';

export type ThemeSetting = 'system' | 'light' | 'dark';

export function nextTheme(current: string | undefined): ThemeSetting {
  if (current === 'system') return 'light';
  if (current === 'light') return 'dark';
  return 'system';
}

/** Cycles the theme setting system → light → dark → system. */
export function ThemeToggle() {
  const { theme, setTheme } = useTheme();
  const { t } = useI18n();
  const current: ThemeSetting = theme === 'light' || theme === 'dark' ? theme : 'system';
  const label = t(current === 'light' ? 'theme.light' : current === 'dark' ? 'theme.dark' : 'theme.system');
  const Icon = current === 'light' ? Sun : current === 'dark' ? Moon : Monitor;
  return (
    <TooltipIconButton
      label={label}
      data-testid="theme-switch"
      data-theme-setting={current}
      onClick={() => setTheme(nextTheme(current))}
    >
      <Icon />
    </TooltipIconButton>
  );
}
