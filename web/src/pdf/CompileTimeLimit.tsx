// The toolbar's clock: shows and changes how long one compile may run. The
// limit is a setting of the page and travels with every compile.
import { useEffect, useState, type FormEvent } from 'react';
import { Timer } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { COMPILE_LIMIT_MAX, settingsStore, useSettings } from '@/stores/settings';

const MAX_MINUTES = COMPILE_LIMIT_MAX / 60;

/** Minutes as typed (a point or a comma for fractions) to whole seconds; null when out of range. */
export function parseLimitMinutes(text: string): number | null {
  const trimmed = text.trim().replace(',', '.');
  if (!/^\d+(\.\d+)?$/.test(trimmed)) return null;
  const minutes = Number(trimmed);
  if (!(minutes >= 1 && minutes <= MAX_MINUTES)) return null;
  return Math.round(minutes * 60);
}

/** Whole minutes as such; a limit set in seconds keeps up to two decimals. */
export function formatLimitMinutes(seconds: number): string {
  return String(Math.round((seconds / 60) * 100) / 100);
}

/** The toolbar's clock: opens the dialog (held by the pane, so the overflow menu can open it too). */
export function CompileTimeLimitButton({ onOpen }: { onOpen(): void }) {
  const { t } = useI18n();
  const seconds = useSettings((s) => s.compileTimeLimitSeconds);
  return (
    <TooltipIconButton label={t('pdf.timeLimitCurrent', { minutes: formatLimitMinutes(seconds) })} onClick={onOpen} data-testid="compile-time-limit">
      <Timer />
    </TooltipIconButton>
  );
}

export function CompileTimeLimitDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const { t } = useI18n();
  const seconds = useSettings((s) => s.compileTimeLimitSeconds);
  const [text, setText] = useState('');
  const [invalid, setInvalid] = useState(false);
  // Each opening starts from the limit in force.
  useEffect(() => {
    if (!open) return;
    setText(formatLimitMinutes(seconds));
    setInvalid(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const save = (e: FormEvent) => {
    e.preventDefault();
    const parsed = parseLimitMinutes(text);
    if (parsed === null) {
      setInvalid(true);
      return;
    }
    settingsStore().getState().setCompileTimeLimitSeconds(parsed);
    onOpenChange(false);
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent title={t('pdf.timeLimit')} description={t('pdf.timeLimitDescription')} closeLabel={t('common.close')} testId="compile-time-limit-dialog">
        <form onSubmit={save} className="grid gap-4">
          <label className="grid gap-1.5 text-sm">
            <span className="font-medium">{t('pdf.timeLimitMinutes')}</span>
            <Input
              autoFocus
              inputMode="decimal"
              value={text}
              aria-invalid={invalid || undefined}
              onChange={(e) => {
                setText(e.target.value);
                setInvalid(false);
              }}
              data-testid="compile-time-limit-input"
            />
            {invalid && (
              <span className="text-xs text-destructive" role="alert" data-testid="compile-time-limit-error">
                {t('pdf.timeLimitInvalid')}
              </span>
            )}
          </label>
          <DialogFooter>
            <Button type="button" variant="outline" onClick={() => onOpenChange(false)}>
              {t('common.cancel')}
            </Button>
            <Button type="submit" data-testid="compile-time-limit-save">
              {t('common.save')}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
