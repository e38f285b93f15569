// Import a project from the sync server into a local folder.
import { useEffect, useMemo, useRef } from 'react';
import { useStore } from 'zustand';
import { FolderOpen, RefreshCw, Search } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { cn } from '@/lib/cn';
import { openDialog } from '@/lib/shell';
import { projectsStore } from '@/stores/projects';
import { createImportStore, defaultImportDestination, filterProjects, type ImportDeps } from './importSync';
import { formatSize, formatTime, serverHost, type Translate } from './display';
import { ConnectForm, ErrorLine, KeyField, ProgressBlock, ServerField, Spinner, WarningBox } from './parts';
import type { SyncProgress } from './client';

export interface SyncImportDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  onImported(folder: string): Promise<void> | void;
}

/** The import's progress line: bytes while downloading, files after. */
export function importProgressText(progress: SyncProgress | null, t: Translate): string {
  if (!progress) return t('sync.startingDownload');
  if (progress.stage === 'download') {
    return t('sync.downloading', {
      received: formatSize(progress.received),
      total: progress.total > 0 ? formatSize(progress.total) : t('sync.unknownSize'),
    });
  }
  return t('sync.extracting', { done: progress.received, total: progress.total });
}

export function SyncImportDialog({ open, onOpenChange, onImported }: SyncImportDialogProps) {
  const { t, language } = useI18n();
  const deps = useRef<ImportDeps>(null as unknown as ImportDeps);
  deps.current = {
    t,
    onImported,
    close: () => onOpenChange(false),
    lastProjectFolder: () => projectsStore().getState().lastProjectFolder,
    defaultDestination: defaultImportDestination,
  };
  const store = useMemo(() => createImportStore(() => deps.current), []);
  const s = useStore(store);

  useEffect(() => {
    if (open) void store.getState().open();
    else store.getState().closed();
  }, [open, store]);

  const busy = s.view === 'importing';
  const selected = s.projects?.find((p) => p.id === s.selectedId) ?? null;
  const shown = useMemo(() => filterProjects(s.projects ?? [], s.search), [s.projects, s.search]);
  const anySame = s.candidates.some((c) => c.kind === 'sameProject');
  const chosen = s.candidates[s.chosen];
  const chosenSame = chosen?.kind === 'sameProject';
  const time = (ms: number) => formatTime(ms, language);

  const browse = async () => {
    const folder = await openDialog({ directory: true, multiple: false, title: t('sync.importDestination') }).catch(() => null);
    if (typeof folder === 'string' && folder) s.setDestination(folder);
  };

  let body: React.ReactNode;
  if (s.view === 'connect') {
    body = (
      <ConnectForm
        connecting={s.connecting}
        canConnect={!!s.serverText.trim() && !!s.keyText.trim()}
        onConnect={() => void s.connect()}
        onCancel={() => onOpenChange(false)}
        connectTestId="sync-import-connect"
      >
        <ServerField id="scrivora-server" value={s.serverText} onChange={s.setServerText} disabled={s.connecting} />
        <KeyField id="scrivora-key" value={s.keyText} onChange={s.setKeyText} disabled={s.connecting} />
        <ErrorLine text={s.error} testId="sync-import-error" />
      </ConnectForm>
    );
  } else if (s.view === 'duplicate') {
    const name = selected?.name ?? '';
    body = (
      <div className="flex min-w-0 flex-col gap-4" data-testid="sync-import-duplicate">
        <WarningBox>
          <p className="font-medium">{anySame ? t('sync.duplicateTitle', { name }) : t('sync.duplicateNameTitle', { name })}</p>
          <p className="mt-1">{anySame ? t('sync.duplicateDesc') : t('sync.duplicateNameDesc')}</p>
        </WarningBox>
        <div className="flex max-h-48 flex-col gap-1.5 overflow-y-auto">
          {s.candidates.map((c, i) => (
            <button
              key={c.folder}
              type="button"
              onClick={() => s.choose(i)}
              data-testid="sync-candidate"
              data-selected={i === s.chosen || undefined}
              className={cn(
                'flex min-w-0 flex-col gap-0.5 rounded-md border px-3 py-2 text-left outline-none hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50',
                i === s.chosen && 'border-primary bg-accent',
              )}
            >
              <span className="flex min-w-0 items-center gap-2 text-sm font-medium">
                <span className="shrink-0 rounded bg-muted px-1.5 py-px text-[11px] font-normal text-muted-foreground">
                  {c.kind === 'sameProject' ? t('sync.duplicateKindSame') : t('sync.duplicateKindName')}
                </span>
                <span className="truncate">{c.folderName}</span>
              </span>
              <span className="truncate text-xs text-muted-foreground" title={c.folder}>
                {c.folder}
              </span>
              <span className="text-xs text-muted-foreground">
                {c.kind === 'sameProject'
                  ? t('sync.duplicateSyncedAt', { time: time(c.syncedAt) })
                  : c.projectId
                    ? t('sync.duplicateOtherProject', { server: serverHost(c.serverUrl ?? '') })
                    : t('sync.duplicateUnlinked')}
              </span>
            </button>
          ))}
        </div>
        <p className="text-xs leading-relaxed text-muted-foreground">{anySame ? t('sync.duplicateOverwriteWarning') : t('sync.duplicateNameWarning')}</p>
        <DialogFooter className="flex-wrap">
          <Button variant="ghost" onClick={() => onOpenChange(false)}>
            {t('sync.cancel')}
          </Button>
          <Button variant="outline" onClick={() => void s.openExisting()} data-testid="sync-duplicate-open">
            {chosenSame ? t('sync.duplicateOpen') : t('sync.duplicateOpenFolder')}
          </Button>
          <Button variant="destructive" onClick={() => void s.replaceExisting()} data-testid="sync-duplicate-replace">
            {chosenSame ? t('sync.duplicateOverwrite') : t('sync.duplicateReplace')}
          </Button>
          <Button onClick={() => void s.importAsCopy()} data-testid="sync-duplicate-copy">
            {t('sync.duplicateAsCopy')}
          </Button>
        </DialogFooter>
      </div>
    );
  } else if (s.view === 'importing') {
    body = (
      <div className="flex min-w-0 flex-col gap-2">
        <ProgressBlock
          testId="sync-import-progress"
          text={`${s.importingName ?? ''} · ${importProgressText(s.progress, t)}`}
          progress={s.progress}
          showBar={s.progress?.stage === 'download'}
        />
        {!s.replacing && <p className="text-xs text-muted-foreground">{t('sync.overwriteHint')}</p>}
        <DialogFooter>
          <Button variant="outline" onClick={() => void s.cancelImport()} data-testid="sync-import-cancel">
            {t('sync.cancel')}
          </Button>
        </DialogFooter>
      </div>
    );
  } else {
    const filtered = s.search.trim().length > 0;
    body = (
      <div className="flex min-w-0 flex-col gap-4" data-testid="sync-import-choose">
        <div className="flex items-center justify-between gap-2 text-sm">
          <span className="min-w-0 truncate text-muted-foreground">{t('sync.connectedTo', { server: serverHost(s.connection?.serverUrl ?? '') })}</span>
          <button type="button" className="shrink-0 text-sm text-primary underline-offset-4 hover:underline" onClick={s.changeConnection}>
            {t('sync.changeConnection')}
          </button>
        </div>
        <div className="flex flex-col gap-2">
          <div className="flex items-center justify-between gap-2">
            <span className="text-sm font-medium">{t('sync.chooseProject')}</span>
            <Button variant="ghost" size="sm" onClick={() => void s.loadProjects()} disabled={!s.connection || s.loading} data-testid="sync-import-refresh">
              <RefreshCw className={cn(s.loading && 'animate-spin')} />
              {t('sync.refresh')}
            </Button>
          </div>
          {s.loading ? (
            <p className="flex items-center gap-2 py-6 text-sm text-muted-foreground">
              <Spinner />
              {t('sync.loadingProjects')}
            </p>
          ) : s.loadError ? (
            <div className="flex items-center gap-3 py-3">
              <ErrorLine text={s.loadError} testId="sync-import-load-error" />
              <Button variant="outline" size="sm" onClick={() => void s.loadProjects()}>
                {t('sync.retry')}
              </Button>
            </div>
          ) : s.projects && s.projects.length > 0 ? (
            <>
              <div className="flex items-center gap-2">
                <div className="relative flex-1">
                  <Search className="pointer-events-none absolute left-2.5 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
                  <Input className="pl-8" placeholder={t('sync.searchProject')} value={s.search} onChange={(e) => s.setSearch(e.target.value)} />
                </div>
                <span className="shrink-0 text-xs text-muted-foreground" data-testid="sync-project-count">
                  {filtered ? t('sync.projectCountFiltered', { shown: shown.length, total: s.projects.length }) : t('sync.projectCount', { count: s.projects.length })}
                </span>
              </div>
              <div className="flex max-h-56 flex-col gap-1 overflow-y-auto rounded-md border p-1" role="listbox">
                {shown.length === 0 && <p className="px-2 py-4 text-center text-sm text-muted-foreground">{t('sync.noProjectMatch')}</p>}
                {shown.map((p) => (
                  <button
                    key={p.id}
                    type="button"
                    role="option"
                    aria-selected={p.id === s.selectedId}
                    onClick={() => s.select(p.id)}
                    data-testid="sync-project-row"
                    data-selected={p.id === s.selectedId || undefined}
                    className={cn(
                      'flex min-w-0 flex-col rounded px-2.5 py-1.5 text-left outline-none hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50',
                      p.id === s.selectedId && 'bg-accent ring-1 ring-primary/50',
                    )}
                  >
                    <span className="truncate text-sm font-medium">{p.name}</span>
                    <span className="text-xs text-muted-foreground">{t('sync.lastSynced', { time: time(p.lastModified) })}</span>
                  </button>
                ))}
              </div>
            </>
          ) : s.projects ? (
            <p className="py-6 text-center text-sm text-muted-foreground">{t('sync.noProjects')}</p>
          ) : null}
        </div>
        <div className="flex flex-col gap-1.5">
          <span className="text-sm font-medium">{t('sync.destination')}</span>
          <div className="flex gap-2">
            <Input readOnly value={s.destination} placeholder={t('sync.destinationPlaceholder')} data-testid="sync-import-destination" title={s.destination} />
            <Button variant="outline" onClick={() => void browse()}>
              <FolderOpen />
              {t('sync.browse')}
            </Button>
          </div>
        </div>
        {s.view === 'checking' && (
          <p className="flex items-center gap-2 text-sm text-muted-foreground" data-testid="sync-import-checking">
            <Spinner />
            {t('sync.checkingLocal')}
          </p>
        )}
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            {t('sync.cancel')}
          </Button>
          <Button onClick={() => void s.startImport()} disabled={!selected || !s.destination || s.view === 'checking'} data-testid="sync-import-start">
            {t('sync.import')}
          </Button>
        </DialogFooter>
      </div>
    );
  }

  return (
    <Dialog open={open} onOpenChange={(o) => (!o && busy ? undefined : onOpenChange(o))}>
      <DialogContent title={t('sync.title')} description={t('sync.desc')} testId="sync-import-dialog" className="sm:max-w-lg" showClose={!busy} closeLabel={t('common.close')}>
        {body}
      </DialogContent>
    </Dialog>
  );
}
