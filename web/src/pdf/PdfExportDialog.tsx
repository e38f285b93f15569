// Saves the shown PDF unchanged, or made smaller with Ghostscript through the
// host. A generation makes every late step of an abandoned export a no-op.
import { useEffect, useRef, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Button } from '@/components/ui/button';
import { errorText, notify } from '@/lib/notify';
import { saveDialog, writeFile } from '@/lib/shell';
import { cn } from '@/lib/cn';
import { exportedMessage, exportFileName, formatSize, optimizePdf, type ExportMode } from './exportPdf';

export interface PdfExportDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  projectRoot: string | null;
  /** The bytes taken when the dialog opened. */
  bytes: Uint8Array | null;
}

let rememberedMode: ExportMode = 'ebook';

export function PdfExportDialog({ open, onOpenChange, projectRoot, bytes }: PdfExportDialogProps) {
  const { t } = useI18n();
  const [mode, setMode] = useState<ExportMode>(rememberedMode);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const generation = useRef(0);

  // Closing the dialog or changing the project abandons whatever runs.
  useEffect(() => {
    generation.current++;
    setBusy(false);
    if (!open) return;
    setError(null);
  }, [open]);
  useEffect(() => {
    generation.current++;
    setBusy(false);
    setError(null);
  }, [projectRoot]);

  const choose = (next: ExportMode) => {
    rememberedMode = next;
    setMode(next);
    setError(null);
  };

  const run = async () => {
    if (!bytes || busy) return;
    const gen = ++generation.current;
    setBusy(true);
    setError(null);
    try {
      let out = bytes;
      let reduced = false;
      if (mode === 'ebook') {
        const optimized = await optimizePdf(projectRoot, bytes);
        out = optimized.bytes;
        reduced = optimized.reduced;
      }
      if (gen !== generation.current) return;
      const path = await saveDialog({
        title: 'Export PDF',
        defaultPath: exportFileName(projectRoot, mode, new Date()),
        filters: [{ name: 'PDF', extensions: ['pdf'] }],
      });
      if (!path || gen !== generation.current) return;
      await writeFile(path, out);
      if (gen !== generation.current) return;
      notify.success(exportedMessage(t, mode, bytes.length, out.length, reduced));
      onOpenChange(false);
    } catch (e) {
      if (gen === generation.current) setError(errorText(e));
    } finally {
      if (gen === generation.current) setBusy(false);
    }
  };

  const choice = (value: ExportMode, label: string, hint: string) => (
    <label
      className={cn(
        'flex cursor-pointer gap-3 rounded-lg border p-3 text-sm transition-colors hover:bg-accent/50',
        mode === value && 'border-primary bg-accent/40',
        busy && 'pointer-events-none opacity-60',
      )}
    >
      <input
        type="radio"
        name="pdf-export-profile"
        value={value}
        checked={mode === value}
        disabled={busy}
        onChange={() => choose(value)}
        className="mt-0.5 accent-primary"
        data-testid={`pdf-export-${value}`}
      />
      <span className="flex flex-col gap-0.5">
        <span className="font-medium">{label}</span>
        <span className="text-xs text-muted-foreground">{hint}</span>
      </span>
    </label>
  );

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        testId="pdf-export-dialog"
        title={t('pdf.exportPdf')}
        description={t('pdf.exportDescription', { size: formatSize(bytes?.length ?? 0) })}
      >
        <div className="flex flex-col gap-2">
          {choice('ebook', t('pdf.optimizedEbook'), `${t('pdf.optimizedHint')} ${t('pdf.requiresGhostscript')}`)}
          {choice('original', t('pdf.original'), t('pdf.originalHint'))}
        </div>
        {error && (
          <p role="alert" className="rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive" data-testid="pdf-export-error">
            {error}
          </p>
        )}
        {busy && <p className="text-sm text-muted-foreground">{mode === 'ebook' ? t('pdf.preparingOptimized') : t('pdf.exporting')}</p>}
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            {t('common.cancel')}
          </Button>
          <Button onClick={() => void run()} disabled={busy} data-testid="pdf-export-confirm">
            {busy && <Loader2 className="animate-spin" />}
            {t('pdf.export')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
