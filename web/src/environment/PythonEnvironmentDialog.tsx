// The project's Python: `uv` (install it) and the project's `.venv` (make it).
// Opened from the sidebar's Python row; the state is the page-wide UvStore.
import { useEffect, useRef } from 'react';
import { Box, CircleAlert, CircleCheck, Loader2, Terminal } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { useI18n } from '@/i18n/I18nProvider';
import { cn } from '@/lib/cn';
import { useDocument } from '@/stores/document';
import { offersInstall, pythonName, uvStore, useUv, UV_STATUS_TITLES } from './uvStore';

const UV_PIP_INSTALL = 'uv pip install';

export function PythonEnvironmentDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const { t } = useI18n();
  const projectRoot = useDocument((s) => s.projectRoot);
  const status = useUv((s) => s.status);
  const isInstalling = useUv((s) => s.isInstalling);
  const error = useUv((s) => s.error);
  const version = useUv((s) => s.version);
  const venvReady = useUv((s) => s.venvReady);
  const venvPath = useUv((s) => s.venvPath);
  const pythonPath = useUv((s) => s.pythonPath);
  const venvError = useUv((s) => s.venvError);
  const installDetail = useUv((s) => s.installDetail);
  const installFailed = useUv((s) => s.installFailed);

  // Once per opening, not on every render of the open dialog.
  const checked = useRef(false);
  useEffect(() => {
    if (!open) {
      checked.current = false;
      return;
    }
    if (checked.current) return;
    checked.current = true;
    void uvStore.getState().checkStatus();
    if (projectRoot) void uvStore.getState().inspectVenv(projectRoot);
  }, [open, projectRoot]);

  // The command sits inside the sentence where each language puts it.
  const [before = '', after = ''] = t('uv.agentNote').split('{command}');
  const busy = isInstalling || status === 'checking';
  const icon = busy ? (
    <Loader2 className="size-5 animate-spin text-muted-foreground" />
  ) : status === 'ready' ? (
    <CircleCheck className="size-5 text-emerald-600 dark:text-emerald-400" />
  ) : status === 'error' ? (
    <CircleAlert className="size-5 text-destructive" />
  ) : (
    <Terminal className="size-5 text-muted-foreground" />
  );
  const title = status === 'checking' ? t('uv.checking') : UV_STATUS_TITLES[status];

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent title={t('uv.title')} description={t('uv.manageHint')} closeLabel={t('envwiz.close')} className="sm:max-w-lg" testId="python-dialog">
        <div className="flex items-start gap-3 rounded-lg border p-3" data-testid="uv-row" data-status={status}>
          <span className="mt-0.5 shrink-0">{icon}</span>
          <div className="flex min-w-0 flex-1 flex-col gap-0.5">
            <span className="text-sm font-medium" data-testid="uv-title">
              {title}
            </span>
            {version && (
              <span className="break-all text-xs text-muted-foreground" data-testid="uv-version">
                {version}
              </span>
            )}
            {error && (
              <span className="break-words text-xs text-destructive" data-testid="uv-error">
                {error}
                {installDetail && status === 'error' && <span className="block font-mono text-[11px]">{installDetail}</span>}
              </span>
            )}
            {installFailed && status === 'error' && (
              <span className="text-xs text-muted-foreground" data-testid="uv-release-hint">
                {t('uv.releaseAddressHint')}
              </span>
            )}
          </div>
          {isInstalling ? (
            <Button size="sm" variant="outline" disabled>
              <Loader2 className="animate-spin" />
              {t('uv.installing')}
            </Button>
          ) : (
            offersInstall({ status, installFailed, isInstalling }) && (
              <Button size="sm" onClick={() => void uvStore.getState().install()} data-testid="uv-install">
                {installFailed ? t('common.retry') : t('env.install')}
              </Button>
            )
          )}
        </div>
        {status === 'ready' && (
          <div className="flex items-start gap-3 rounded-lg border p-3" data-testid="venv-row" data-ready={venvReady || undefined}>
            <Box className={cn('mt-0.5 size-5 shrink-0', venvReady ? 'text-primary' : 'text-muted-foreground')} />
            <div className="flex min-w-0 flex-1 flex-col gap-0.5">
              <span className="text-sm font-medium" data-testid="venv-title">
                {venvReady ? t('uv.venvActive') : t('uv.venvMissing')}
              </span>
              {venvPath && (
                <span className="break-all text-xs text-muted-foreground" title={venvPath} data-testid="venv-path">
                  {venvPath}
                </span>
              )}
              {pythonPath && (
                <span className="text-xs text-muted-foreground" title={pythonPath} data-testid="venv-python">
                  {t('uv.python', { name: pythonName(pythonPath) })}
                </span>
              )}
              {venvError && (
                <span className="break-words text-xs text-destructive" data-testid="venv-error">
                  {venvError}
                </span>
              )}
            </div>
            {!venvReady && projectRoot && (
              <Button size="sm" variant="outline" onClick={() => void uvStore.getState().setupVenv(projectRoot)} data-testid="venv-setup">
                {t('uv.setupVenv')}
              </Button>
            )}
          </div>
        )}
        {status === 'ready' && venvReady && (
          <p className="text-xs text-muted-foreground" data-testid="venv-note">
            {before}
            <code className="whitespace-nowrap rounded bg-muted px-1 font-mono">{UV_PIP_INSTALL}</code>
            {after}
          </p>
        )}
      </DialogContent>
    </Dialog>
  );
}
