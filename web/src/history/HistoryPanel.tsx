// The project's versions: checkpoints, labels and restore. Opened from the
// PDF pane's toolbar; everything it shows lives in the history store.
import { useEffect, useState } from 'react';
import { History, Loader2 } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { formatTime } from '@/sync/display';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { Tooltip } from '@/components/ui/tooltip';
import { historyStore, useHistory } from '@/stores/history';
import { documentStore, useDocument } from '@/stores/document';
import { useProjectLocked } from '@/stores/projectLock';
import { compileStore } from '@/stores/compile';
import { compilePipeline } from '@/pdf/compilePipeline';
import { copyText } from '@/lib/clipboard';
import { notify } from '@/lib/notify';
import type { SnapshotInfo } from '@/api/types';

type DialogMode = { mode: 'checkpoint' } | { mode: 'label'; snapshot: SnapshotInfo } | { mode: 'restore'; snapshot: SnapshotInfo };

/** A failure as the panel shows it: host refusals as they are, the page's own errors with their "Error: " prefix. */
function failureText(error: unknown): string {
  return String(error);
}

/** Saves every file of `root` before a checkpoint or a restore; fails when that is not possible. */
async function saveStep(root: string, t: (key: 'history.documentChanged' | 'history.saveFailedUnsaved') => string): Promise<void> {
  if (documentStore.getState().projectRoot !== root) throw new Error(t('history.documentChanged'));
  await documentStore.getState().saveAllFiles();
  if (documentStore.getState().files.some((f) => f.isDirty)) throw new Error(t('history.saveFailedUnsaved'));
}

export function HistoryPanel() {
  const { t, language } = useI18n();
  const root = useDocument((s) => s.projectRoot);
  const snapshots = useHistory((s) => s.snapshots);
  const status = useHistory((s) => s.status);
  const storeError = useHistory((s) => s.error);
  const isLoading = useHistory((s) => s.isLoading);
  const selected = useHistory((s) => s.selectedSnapshotId);
  const isRestoring = useHistory((s) => s.isRestoring);
  const locked = useProjectLocked();
  const [busy, setBusy] = useState(false);
  const [localError, setLocalError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogMode | null>(null);
  const [text, setText] = useState('');

  useEffect(() => {
    setDialog(null);
    setLocalError(null);
    if (!root) return;
    void historyStore.init(root);
    const onFocus = () => void historyStore.loadSnapshots(root);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [root]);

  if (!root) {
    return <p className="p-3 text-sm text-muted-foreground">{t('history.openProjectToView')}</p>;
  }

  const restoreBlocked = locked || busy || isRestoring || Boolean(status?.blockedReason);
  const restoreHint = locked ? t('history.resolvePendingFirst') : (status?.blockedReason ?? undefined);
  const message = localError ?? storeError ?? status?.warning ?? status?.blockedReason ?? null;

  const run = async (action: () => Promise<void>): Promise<boolean> => {
    setBusy(true);
    setLocalError(null);
    try {
      await action();
      return true;
    } catch (error) {
      if (documentStore.getState().projectRoot === root) setLocalError(failureText(error));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const open = (next: DialogMode) => {
    setText('');
    setLocalError(null);
    setDialog(next);
  };

  const confirm = async () => {
    if (!dialog || busy) return;
    const done = await run(async () => {
      if (dialog.mode === 'label') {
        await historyStore.addLabel(root, dialog.snapshot.id, text.trim());
        return;
      }
      await saveStep(root, t);
      if (dialog.mode === 'checkpoint') {
        const note = text.trim() || 'save checkpoint';
        const snapshot = await historyStore.createSnapshot(root, `docs(history): ${note}`);
        if (!snapshot) notify.info(t('history.noNewChanges'));
        return;
      }
      const from = compileStore.currentPdfRootId() ?? documentStore.getState().activeFileId;
      await historyStore.restoreSnapshot(root, dialog.snapshot.id);
      if (documentStore.getState().projectRoot !== root) return;
      await documentStore.getState().refreshFiles();
      await compilePipeline.compileAndStore(from, true);
    });
    if (done) setDialog(null);
  };

  const confirmEnabled =
    !busy && (dialog?.mode !== 'label' || text.trim() !== '') && (dialog?.mode !== 'restore' || !restoreBlocked);

  const onScroll = (e: React.UIEvent<HTMLDivElement>) => {
    const el = e.currentTarget;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < 40) void historyStore.loadMoreSnapshots(root);
  };

  return (
    <div className="flex max-h-[32rem] min-h-0 flex-col text-sm" data-testid="history-panel">
      <div className="flex items-center gap-2 border-b px-3 py-2">
        <History className="size-4 text-muted-foreground" />
        <span className="flex-1 font-medium">{t('history.title')}</span>
        <Button size="sm" variant="outline" disabled={locked || busy} onClick={() => open({ mode: 'checkpoint' })} data-testid="history-checkpoint">
          {t('history.saveCheckpoint')}
        </Button>
      </div>
      <div className="flex flex-col gap-1.5 border-b px-3 py-2 text-xs">
        <Tooltip content={t('history.includePromptsHint')}>
          <label className="flex items-center gap-2">
            <input
              type="checkbox"
              checked={status?.includePrompt ?? false}
              disabled={busy || !status}
              onChange={(e) => void run(() => historyStore.setIncludePrompt(root, e.target.checked))}
            />
            {t('history.includePrompt')}
          </label>
        </Tooltip>
        {status?.repositoryPath && (
          <Tooltip content={status.repositoryPath}>
            <Button size="sm" variant="ghost" className="h-6 self-start px-1 text-xs" onClick={() => void run(() => copyText(status.repositoryPath))}>
              {t('history.copyRepoPath')}
            </Button>
          </Tooltip>
        )}
        {status?.archivePath && <p className="break-all text-muted-foreground">{t('history.archivePreserved', { path: status.archivePath })}</p>}
        {message && (
          <div className="flex items-start gap-2" data-testid="history-message">
            <p className="flex-1 break-words text-amber-600 dark:text-amber-400">{message}</p>
            <Button size="sm" variant="outline" className="h-6 text-xs" disabled={busy || locked} onClick={() => void run(() => historyStore.retry(root))}>
              {t('history.retry')}
            </Button>
          </div>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-auto" onScroll={onScroll} data-testid="history-list">
        {snapshots.length === 0 && !isLoading && <p className="p-3 text-muted-foreground">{t('history.noHistoryYet')}</p>}
        {snapshots.map((snapshot) => {
          const expanded = snapshot.id === selected;
          return (
            <div key={snapshot.id} className={expanded ? 'bg-accent/60' : undefined} data-testid="history-row" data-snapshot={snapshot.id}>
              <button
                type="button"
                className="flex w-full flex-col items-start gap-0.5 px-3 py-1.5 text-left hover:bg-accent/40"
                aria-expanded={expanded}
                onClick={() => historyStore.selectSnapshot(expanded ? null : snapshot.id)}
              >
                <span className="w-full truncate font-medium" data-testid="history-subject">
                  {snapshot.message.split('\n')[0]}
                </span>
                <span className="text-xs text-muted-foreground">
                  {snapshot.id.slice(0, 8)} · {formatTime(snapshot.timestamp * 1000, language)} ·{' '}
                  {t('history.filesCount', { count: snapshot.changed_files.length })}
                </span>
                {snapshot.labels.length > 0 && (
                  <span className="text-xs text-amber-600 dark:text-amber-400" data-testid="history-labels">
                    {snapshot.labels.join(' · ')}
                  </span>
                )}
              </button>
              {expanded && (
                <div className="flex flex-col gap-1.5 px-3 pb-2 text-xs">
                  <p className="break-words text-muted-foreground">
                    {snapshot.changed_files.length ? snapshot.changed_files.join(', ') : t('history.initialState')}
                  </p>
                  <div className="flex flex-wrap gap-1">
                    <Button size="sm" variant="outline" className="h-6 text-xs" onClick={() => void run(() => copyText(snapshot.id))}>
                      {t('history.copySha')}
                    </Button>
                    <Button
                      size="sm"
                      variant="outline"
                      className="h-6 text-xs"
                      disabled={busy}
                      onClick={() => open({ mode: 'label', snapshot })}
                      data-testid="history-add-label"
                    >
                      {t('history.addLabelShort')}
                    </Button>
                    <Tooltip content={restoreHint ?? t('history.restore')}>
                      <span>
                        <Button
                          size="sm"
                          className="h-6 text-xs"
                          disabled={restoreBlocked}
                          onClick={() => open({ mode: 'restore', snapshot })}
                          data-testid="history-restore"
                        >
                          {t('history.restore')}
                        </Button>
                      </span>
                    </Tooltip>
                    {snapshot.labels.map((label) => (
                      <Button
                        key={label}
                        size="sm"
                        variant="ghost"
                        className="h-6 text-xs"
                        disabled={busy}
                        onClick={() => void run(() => historyStore.removeLabel(root, label))}
                      >
                        {t('history.removeLabel', { label })}
                      </Button>
                    ))}
                  </div>
                </div>
              )}
            </div>
          );
        })}
        {isLoading && (
          <div className="flex justify-center p-2" role="status" aria-label={t('history.loadingAria')}>
            <Loader2 className="size-4 animate-spin text-muted-foreground" />
          </div>
        )}
      </div>
      <Dialog
        open={dialog !== null}
        onOpenChange={(next) => {
          if (!next && !busy) setDialog(null);
        }}
      >
        {dialog && (
          <DialogContent
            showClose={!busy}
            closeLabel={t('common.close')}
            testId="history-dialog"
            title={
              dialog.mode === 'checkpoint'
                ? t('history.saveCheckpoint')
                : dialog.mode === 'label'
                  ? t('history.addLabel')
                  : t('history.restoreThisVersionTitle')
            }
            description={dialog.mode === 'restore' ? t('history.restoreDesc', { id: dialog.snapshot.id.slice(0, 8) }) : undefined}
          >
            {dialog.mode !== 'restore' && (
              <Input
                autoFocus
                value={text}
                placeholder={dialog.mode === 'label' ? t('history.labelPlaceholder') : t('history.descriptionOptional')}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && confirmEnabled) {
                    e.preventDefault();
                    void confirm();
                  }
                }}
                data-testid="history-dialog-input"
              />
            )}
            {localError && (
              <p role="alert" className="text-sm text-destructive" data-testid="history-dialog-error">
                {localError}
              </p>
            )}
            <DialogFooter>
              <Button variant="outline" disabled={busy} onClick={() => setDialog(null)}>
                {t('common.cancel')}
              </Button>
              <Button disabled={!confirmEnabled} onClick={() => void confirm()} data-testid="history-dialog-confirm">
                {busy ? t('common.working') : dialog.mode === 'restore' ? t('history.restore') : t('history.save')}
              </Button>
            </DialogFooter>
          </DialogContent>
        )}
      </Dialog>
    </div>
  );
}
