// Small pieces both sync dialogs and the settings panel draw.
import type { ReactNode } from 'react';
import { Loader2, TriangleAlert } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Input } from '@/components/ui/input';
import { Button } from '@/components/ui/button';
import { DialogFooter } from '@/components/ui/dialog';
import { cn } from '@/lib/cn';
import type { SyncProgress } from './client';
import { progressPercent } from './display';

export function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      {children}
    </div>
  );
}

export function ServerField({ id, value, onChange, disabled }: { id: string; value: string; onChange(v: string): void; disabled?: boolean }) {
  const { t } = useI18n();
  return (
    <Field id={id} label={t('sync.serverUrl')}>
      <Input
        id={id}
        data-testid={id}
        type="url"
        autoComplete="url"
        spellCheck={false}
        placeholder={t('sync.serverUrlPlaceholder')}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
    </Field>
  );
}

export function KeyField({
  id,
  value,
  onChange,
  disabled,
  onEnter,
}: {
  id: string;
  value: string;
  onChange(v: string): void;
  disabled?: boolean;
  onEnter?: () => void;
}) {
  const { t } = useI18n();
  return (
    <Field id={id} label={t('sync.apiKey')}>
      <Input
        id={id}
        data-testid={id}
        type="password"
        autoComplete="off"
        spellCheck={false}
        className="font-mono"
        placeholder={t('sync.apiKeyPlaceholder')}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && onEnter) {
            e.preventDefault();
            onEnter();
          }
        }}
      />
      <p className="text-xs leading-relaxed text-muted-foreground">{t('sync.apiKeyHint')}</p>
    </Field>
  );
}

export function WarningBox({ children, destructive, testId }: { children: ReactNode; destructive?: boolean; testId?: string }) {
  return (
    <div
      data-testid={testId}
      className={cn(
        'flex gap-2 rounded-md border px-3 py-2.5 text-[13px] leading-relaxed',
        destructive
          ? 'border-destructive/40 bg-destructive/10 text-destructive dark:text-red-300'
          : 'border-amber-500/40 bg-amber-500/10 text-amber-900 dark:text-amber-200',
      )}
    >
      <TriangleAlert className="mt-0.5 size-4 shrink-0" />
      <div className="min-w-0 flex-1">{children}</div>
    </div>
  );
}

export function ErrorLine({ text, testId }: { text: string | null; testId: string }) {
  if (!text) return null;
  return (
    <p className="break-words text-sm text-destructive" role="alert" data-testid={testId}>
      {text}
    </p>
  );
}

export function Spinner({ className }: { className?: string }) {
  return <Loader2 className={cn('size-4 animate-spin', className)} />;
}

/** A spinner, the progress line and, with a known percentage, a bar. */
export function ProgressBlock({ text, progress, showBar = true, testId }: { text: string; progress: SyncProgress | null; showBar?: boolean; testId: string }) {
  const percent = showBar ? progressPercent(progress) : null;
  return (
    <div className="flex flex-col gap-3 py-2" data-testid={testId} data-stage={progress?.stage ?? ''}>
      <div className="flex min-w-0 items-center gap-2 text-sm">
        <Spinner className="text-muted-foreground" />
        <span className="min-w-0 truncate" data-testid={`${testId}-text`}>
          {text}
        </span>
      </div>
      {percent !== null && (
        <div className="h-1.5 w-full overflow-hidden rounded-full bg-muted" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
          <div className="h-full rounded-full bg-primary transition-[width]" style={{ width: `${percent}%` }} />
        </div>
      )}
    </div>
  );
}

/** The fields of a connection with Cancel and Connect below; Enter connects. */
export function ConnectForm({
  children,
  connecting,
  canConnect,
  onConnect,
  onCancel,
  connectTestId,
}: {
  children: ReactNode;
  connecting: boolean;
  canConnect: boolean;
  onConnect(): void;
  onCancel(): void;
  connectTestId: string;
}) {
  const { t } = useI18n();
  return (
    <form
      className="flex flex-col gap-4"
      onSubmit={(e) => {
        e.preventDefault();
        onConnect();
      }}
    >
      {children}
      <DialogFooter>
        <Button variant="outline" onClick={onCancel} disabled={connecting}>
          {t('sync.cancel')}
        </Button>
        <Button type="submit" disabled={connecting || !canConnect} data-testid={connectTestId}>
          {connecting && <Spinner />}
          {connecting ? t('sync.connecting') : t('sync.connect')}
        </Button>
      </DialogFooter>
    </form>
  );
}
