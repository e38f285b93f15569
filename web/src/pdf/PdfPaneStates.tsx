// What the PDF pane shows besides its viewers: the failure screen of a
// compile without a PDF, the error bar over a PDF whose last compile failed,
// the empty pane, a load error and the capture hint.
import { AlertTriangle, FileText, Loader2, Play, RotateCcw } from 'lucide-react';
import { useStore } from 'zustand';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/cn';
import { useFilePaths } from '@/stores/document';
import { navigationStore, normalizeSourcePath } from '@/stores/navigation';
import { chatStore } from '@/stores/chat';
import { environmentWizardStore } from '@/environment/wizardStore';
import { askAgentOrSetUp } from '@/chat/agentStatus';
import {
  compileErrorRows,
  ERROR_BAR_FIX,
  ERROR_BAR_RETRY,
  fixErrorsPrompt,
  fixWholeErrorPrompt,
  hasErrorsSection,
  installHint,
  isTexMissing,
  rowPlace,
  type CompileErrorRow,
} from './compileErrors';

interface CompileErrorProps {
  errorShown: string;
  compile(force?: boolean): void;
}

// Without a ready agent the request would only end in "agent not found": its setup opens instead.
const sendToChat = (text: string) => askAgentOrSetUp(() => void chatStore.getState().sendPrompt(text));

/** A compile that left no PDF: its errors, the TeX Live hints, and ways on. */
export function CompileFailure({ errorShown, compile }: CompileErrorProps) {
  const { t } = useI18n();
  const errors = compileErrorRows(errorShown);
  const hint = installHint(errorShown);
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 overflow-auto p-6" data-testid="compile-failure">
      <div className="flex items-center gap-2">
        <AlertTriangle className="size-5 text-destructive" />
        <h2 className="text-base font-semibold">{t('pdf.compilationFailed')}</h2>
        <span className="rounded-full bg-destructive/10 px-2 py-0.5 text-xs font-medium text-destructive" data-testid="compile-error-count">
          {errors.length === 1 ? t('pdf.errorOne') : t('pdf.errorMany', { count: errors.length })}
        </span>
      </div>
      {isTexMissing(errorShown) && (
        <div className="flex w-full max-w-xl flex-col gap-2 rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm" data-testid="tex-missing">
          <strong>{t('pdf.texMissingTitle')}</strong>
          <span className="text-muted-foreground">{t('pdf.texMissingHint')}</span>
          <Button size="sm" variant="outline" className="self-start" onClick={() => environmentWizardStore.getState().openWizard(1)}>
            {t('pdf.texMissingAction')}
          </Button>
        </div>
      )}
      {hint && (
        <p className="w-full max-w-xl rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm" data-testid="compile-install-hint">
          {hint}
        </p>
      )}
      <CompileErrorList rows={errors} className="max-h-80 w-full max-w-xl" />
      <div className="flex gap-2">
        <Button variant="outline" onClick={() => sendToChat(fixErrorsPrompt(errors))} data-testid="compile-fix-with-chat">
          {t('pdf.fixWithChat')}
        </Button>
        <Button onClick={() => compile(true)} data-testid="compile-retry">
          <RotateCcw /> {t('common.retry')}
        </Button>
      </div>
    </div>
  );
}

/** Over a PDF whose last compile failed: the errors and ways on. */
export function CompileErrorBar({ errorShown, compile }: CompileErrorProps) {
  const errors = compileErrorRows(errorShown);
  return (
    <div className="flex max-h-40 shrink-0 gap-2 overflow-auto border-b bg-destructive/5 px-3 py-2" data-testid="compile-error-bar">
      {hasErrorsSection(errorShown) ? (
        <CompileErrorList rows={errors} className="min-w-0 flex-1" compact />
      ) : (
        <pre className="min-w-0 flex-1 whitespace-pre-wrap break-words font-mono text-xs text-destructive">{errorShown}</pre>
      )}
      <div className="flex shrink-0 flex-col gap-1">
        <Button size="sm" variant="outline" onClick={() => sendToChat(fixWholeErrorPrompt(errorShown))} data-testid="compile-error-bar-fix">
          {ERROR_BAR_FIX}
        </Button>
        <Button size="sm" variant="outline" onClick={() => compile(true)} data-testid="compile-error-bar-retry">
          {ERROR_BAR_RETRY}
        </Button>
      </div>
    </div>
  );
}

export function PdfEmpty({ canCompileFile, busy, compile }: { canCompileFile: boolean; busy: boolean; compile(force?: boolean): void }) {
  const { t } = useI18n();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 text-muted-foreground" data-testid="pdf-empty">
      <FileText className="size-10 opacity-50" />
      <div className="text-sm font-medium text-foreground">{t('pdf.pdfPreview')}</div>
      <div className="text-xs">{t('pdf.pressCmdEnter')}</div>
      {canCompileFile && (
        <Button size="sm" onClick={() => compile(true)} disabled={busy} data-testid="pdf-empty-compile">
          {busy ? <Loader2 className="animate-spin" /> : <Play />} {t('pdf.compile')}
        </Button>
      )}
    </div>
  );
}

export function PdfLoadError({ loadError }: { loadError: string }) {
  const { t } = useI18n();
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-sm" data-testid="pdf-load-error">
      <AlertTriangle className="size-6 text-destructive" />
      <strong>{t('pdf.pdfLoadError')}</strong>
      <span className="text-muted-foreground">{loadError}</span>
    </div>
  );
}

export function CaptureHint() {
  const { t } = useI18n();
  return (
    <div className="pointer-events-none absolute bottom-4 left-1/2 z-30 flex -translate-x-1/2 items-center gap-1.5 rounded-full border bg-popover px-3 py-1.5 text-xs shadow-lg" data-testid="capture-hint">
      {t('pdf.dragToSelect')} <kbd className="rounded border px-1">Esc</kbd> {t('pdf.or')} <kbd className="rounded border px-1">Ctrl+X</kbd> {t('pdf.toCancel')}
    </div>
  );
}

/** One row per compile error; a row whose place is a project file opens it at that line. */
export function CompileErrorList({ rows, className, compact }: { rows: readonly CompileErrorRow[]; className?: string; compact?: boolean }) {
  const paths = useFilePaths();
  const inProject = (file: string) => paths.some((path) => normalizeSourcePath(path) === normalizeSourcePath(file));
  return (
    <ul className={cn('flex flex-col overflow-auto', compact ? 'gap-0.5' : 'gap-2', className)} data-testid="compile-errors">
      {rows.map((row, i) => {
        const place = rowPlace(row);
        const body = (
          <>
            <span className="flex items-baseline gap-2">
              <span className="min-w-0 flex-1 whitespace-pre-wrap break-words font-medium text-destructive" data-testid="compile-error-message">
                {row.message}
              </span>
              {place && (
                <span className="shrink-0 font-mono text-[11px] text-muted-foreground" data-testid="compile-error-place">
                  {place}
                </span>
              )}
            </span>
            {row.excerpt && <span className="mt-0.5 block truncate font-mono text-[11px] text-muted-foreground">{row.excerpt}</span>}
          </>
        );
        const box = cn('block w-full rounded-md text-left text-xs', compact ? 'px-1.5 py-1' : 'border bg-muted/40 px-3 py-2');
        return (
          <li key={i} data-testid="compile-error-row" data-file={row.file ?? ''} data-line={row.line ?? ''}>
            {place && inProject(row.file!) ? (
              <button
                type="button"
                className={cn(box, 'hover:bg-accent focus-visible:outline-2')}
                onClick={() => navigationStore.getState().revealSource({ file: row.file!, line: row.line!, column: 0 })}
              >
                {body}
              </button>
            ) : (
              <div className={box}>{body}</div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

/** The last source place revealed from the PDF, as data attributes for the end-to-end tests. */
export function RevealProbe() {
  const revealed = useStore(navigationStore, (s) => s.revealed);
  return (
    <span
      hidden
      data-testid="pdf-revealed-source"
      data-file={revealed?.file ?? ''}
      data-line={revealed ? String(revealed.line) : ''}
      data-offset={revealed ? String(revealed.offset) : ''}
    />
  );
}
