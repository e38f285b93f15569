// The sidebar's cloud button and the dialog it opens for the open project.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { Cloud, CloudUpload, FolderOpen } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { documentStore, useDocument } from '@/stores/document';
import { leftOutPath, SyncClient, type SyncMeta } from './client';
import { useSyncConnection } from './connection';
import { formatTime, progressText, serverHost } from './display';
import { createProjectSyncStore, type ProjectSyncDeps } from './projectSync';
import { ConnectForm, ErrorLine, Field, KeyField, ProgressBlock, Spinner, WarningBox } from './parts';

export function ProjectSyncButton({
  className,
  side,
  testId = 'project-sync-button',
}: {
  className?: string;
  side?: 'top' | 'bottom' | 'left' | 'right';
  testId?: string;
}) {
  const { t } = useI18n();
  const projectRoot = useDocument((s) => s.projectRoot);
  const [meta, setMeta] = useState<SyncMeta | null>(null);
  const [open, setOpen] = useState(false);

  useEffect(() => {
    setMeta(null);
    if (!projectRoot) return;
    let live = true;
    SyncClient.readSyncMeta(projectRoot).then(
      (m) => live && setMeta(m ?? null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [projectRoot]);

  if (!projectRoot) return null;
  const label = meta ? t('sync.syncToServer') : t('sync.createEntry');
  return (
    <>
      <TooltipIconButton label={label} side={side} className={className} onClick={() => setOpen(true)} data-testid={testId} data-linked={meta ? 'true' : 'false'}>
        {meta ? <Cloud /> : <CloudUpload />}
      </TooltipIconButton>
      <ProjectSyncDialog open={open} onOpenChange={setOpen} onUnlinked={() => setMeta(null)} onMetadataChange={setMeta} />
    </>
  );
}

export interface ProjectSyncDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  onUnlinked(): void;
  onMetadataChange(meta: SyncMeta | null): void;
}

export function ProjectSyncDialog({ open, onOpenChange, onUnlinked, onMetadataChange }: ProjectSyncDialogProps) {
  const { t, language } = useI18n();
  const projectRoot = useDocument((s) => s.projectRoot);
  const connection = useSyncConnection((s) => s.connection);
  const deps = useRef<ProjectSyncDeps>(null as unknown as ProjectSyncDeps);
  deps.current = {
    t,
    refreshFiles: () => documentStore.getState().refreshFiles(),
    onMetadataChange,
    onUnlinked,
    close: () => onOpenChange(false),
  };
  const store = useMemo(() => createProjectSyncStore(() => deps.current), []);
  const s = useStore(store);

  useEffect(() => {
    if (open && projectRoot) void store.getState().open(projectRoot);
    else store.getState().closed();
  }, [open, projectRoot, store]);

  const time = (ms: number | null) => (ms === null ? '' : formatTime(ms, language));
  const syncing = s.view === 'syncing';

  const title = s.view === 'unlinkConfirm' ? t('sync.unlink') : s.view === 'create' ? t('sync.createTitle') : t('sync.syncToServer');
  const description =
    s.view === 'conflict'
      ? t('sync.conflictDesc', { time: time(s.conflictStamp) })
      : s.view === 'serverNewer'
        ? t('sync.serverNewerDesc', { time: time(s.conflictStamp) })
      : s.view === 'unlinkConfirm'
        ? t('sync.unlinkDesc')
        : s.view === 'create'
          ? t('sync.createDesc')
          : t('sync.syncDesc');

  let body: React.ReactNode = null;
  switch (s.view) {
    case 'loading':
      body = (
        <p className="flex items-center gap-2 py-4 text-sm text-muted-foreground">
          <Spinner />
          {t('sync.loadingProjects')}
        </p>
      );
      break;
    case 'needsKey':
      body = (
        <ConnectForm
          connecting={s.connecting}
          canConnect={!!s.keyText.trim() && !!s.meta}
          onConnect={() => void s.connect()}
          onCancel={() => onOpenChange(false)}
          connectTestId="sync-push-connect"
        >
          <p className="text-sm">{t('sync.connectTo', { server: s.meta ? serverHost(s.meta.serverUrl) : '' })}</p>
          <KeyField id="scrivora-push-key" value={s.keyText} onChange={s.setKeyText} disabled={s.connecting} />
          <ErrorLine text={s.keyError} testId="sync-key-error" />
        </ConnectForm>
      );
      break;
    case 'create':
      body = (
        <form
          className="flex flex-col gap-4"
          onSubmit={(e) => {
            e.preventDefault();
            void s.create();
          }}
        >
          <p className="text-sm text-muted-foreground">
            {connection ? t('sync.connectedTo', { server: serverHost(connection.serverUrl) }) : t('sync.notConfigured')}
          </p>
          <Field id="scrivora-create-name" label={t('sync.createName')}>
            <Input
              id="scrivora-create-name"
              data-testid="scrivora-create-name"
              placeholder={t('sync.createNamePlaceholder')}
              value={s.nameText}
              onChange={(e) => s.setNameText(e.target.value)}
            />
          </Field>
          <WarningBox>{t('sync.createWarning')}</WarningBox>
          {!connection && <p className="text-sm text-muted-foreground" data-testid="sync-create-no-connection">{t('sync.createNoConnection')}</p>}
          <ErrorLine text={s.error} testId="sync-dialog-error" />
          <DialogFooter>
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              {t('sync.cancel')}
            </Button>
            <Button type="submit" disabled={!connection || !s.nameText.trim()} data-testid="sync-create-now">
              {t('sync.createNow')}
            </Button>
          </DialogFooter>
        </form>
      );
      break;
    case 'confirm':
      body = s.meta ? (
        <div className="flex min-w-0 flex-col gap-4" data-testid="sync-confirm">
          <div className="flex flex-col gap-1 text-sm">
            <span className="flex items-center gap-2 text-muted-foreground" data-testid="sync-server-state" data-state={s.server}>
              {s.server === 'checking' && <Spinner />}
              {s.server === 'checking'
                ? t('sync.checkingServer', { server: serverHost(s.meta.serverUrl) })
                : s.server === 'reachable'
                  ? t('sync.connectedTo', { server: serverHost(s.meta.serverUrl) })
                  : t('sync.serverUnreachable', { server: serverHost(s.meta.serverUrl) })}
            </span>
            <ErrorLine text={s.server === 'unreachable' ? s.serverProblem : null} testId="sync-server-problem" />
            <span className="min-w-0 break-words">
              {t('sync.projectOnServer', { name: s.meta.name })}
              {' · '}
              <span className="text-muted-foreground">{t('sync.baseInfo', { time: time(s.meta.syncedAt) })}</span>
            </span>
          </div>
          <WarningBox destructive>{t('sync.overwriteWarning')}</WarningBox>
          <ErrorLine text={s.error} testId="sync-dialog-error" />
          <DialogFooter>
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              {t('sync.cancel')}
            </Button>
            <Button onClick={() => void s.syncNow()} data-testid="sync-now">
              {t('sync.syncNow')}
            </Button>
          </DialogFooter>
          <button type="button" className="self-start text-xs text-muted-foreground underline-offset-4 hover:text-destructive hover:underline" onClick={s.askUnlink} data-testid="sync-unlink">
            {t('sync.unlink')}
          </button>
        </div>
      ) : (
        <p className="text-sm text-muted-foreground">{t('sync.notImported')}</p>
      );
      break;
    case 'unlinkConfirm':
      body = (
        <div className="flex flex-col gap-4">
          <WarningBox destructive>{t('sync.unlinkWarning')}</WarningBox>
          <ErrorLine text={s.error} testId="sync-dialog-error" />
          <DialogFooter>
            <Button variant="outline" onClick={s.cancelUnlink} disabled={s.unlinking}>
              {t('sync.cancel')}
            </Button>
            <Button variant="destructive" onClick={() => void s.unlink()} disabled={s.unlinking} data-testid="sync-unlink-confirm">
              {s.unlinking && <Spinner />}
              {t('sync.unlinkConfirm')}
            </Button>
          </DialogFooter>
        </div>
      );
      break;
    case 'syncing':
      body = (
        <div className="flex min-w-0 flex-col gap-4">
          <ProgressBlock testId="sync-progress" text={progressText(s.progress, 'sync.preparing', t)} progress={s.progress} />
          <DialogFooter>
            <Button variant="outline" onClick={() => void s.cancelSync()} data-testid="sync-cancel">
              {t('sync.cancel')}
            </Button>
          </DialogFooter>
        </div>
      );
      break;
    case 'serverNewer':
      body = (
        <div className="flex flex-col gap-4" data-testid="sync-server-newer">
          <DialogFooter>
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              {t('sync.cancel')}
            </Button>
            <Button onClick={() => void s.redownload()} data-testid="sync-download-newer">
              {t('sync.downloadNewer')}
            </Button>
          </DialogFooter>
        </div>
      );
      break;
    case 'conflict':
      body = (
        <div className="flex flex-col gap-3" data-testid="sync-conflict">
          <WarningBox destructive>{t('sync.overwriteWarning')}</WarningBox>
          <p className="text-xs leading-relaxed text-muted-foreground" data-testid="sync-conflict-keeps">
            {t('sync.conflictKeeps')}
          </p>
          <Button variant="destructive" onClick={() => void s.overwriteServer()} data-testid="sync-overwrite-server">
            {t('sync.overwriteServer')}
          </Button>
          <Button variant="outline" onClick={() => void s.redownload()} data-testid="sync-redownload">
            {t('sync.redownload')}
          </Button>
          <Button variant="ghost" onClick={() => onOpenChange(false)} data-testid="sync-do-nothing">
            {t('sync.cancelAction')}
          </Button>
        </div>
      );
      break;
    case 'done':
      body = (
        <div className="flex min-w-0 flex-col gap-4" data-testid="sync-done">
          <p className="text-sm">{t('sync.syncDoneAt', { time: time(s.completedAt) })}</p>
          {s.kept && (
            <p className="text-sm text-muted-foreground" data-testid="sync-kept">
              {t(s.kept === 'replaced' ? 'sync.keptReplaced' : 'sync.keptConflicts')}
            </p>
          )}
          {s.warnings.length > 0 && (
            <WarningBox>
              <p className="font-medium">{t('sync.leftOutList')}</p>
              <ul className="mt-1 flex flex-col gap-0.5 break-all text-xs" data-testid="sync-left-out">
                {s.warnings.map((w) => (
                  <li key={w} className="font-mono">
                    {leftOutPath(w)}
                  </li>
                ))}
              </ul>
            </WarningBox>
          )}
          <DialogFooter>
            {s.kept && (
              <Button variant="outline" onClick={() => void s.showKept()} data-testid="sync-show-kept">
                <FolderOpen />
                {t('sync.showKept')}
              </Button>
            )}
            <Button onClick={() => onOpenChange(false)} data-testid="sync-done-close">
              {t('common.close')}
            </Button>
          </DialogFooter>
        </div>
      );
      break;
  }

  return (
    <Dialog open={open} onOpenChange={(o) => (!o && syncing ? undefined : onOpenChange(o))}>
      <DialogContent title={title} description={description} testId="project-sync-dialog" className="sm:max-w-lg" showClose={!syncing} closeLabel={t('common.close')}>
        <div className="min-w-0" data-testid="project-sync-state" data-state={s.view}>
          {body}
        </div>
      </DialogContent>
    </Dialog>
  );
}
