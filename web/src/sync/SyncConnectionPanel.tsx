// The sync connection in the home screen's settings: the server address and
// API key (kept in the key store), a test that lists the server's projects,
// the import dialog and the removal of the key.
import { Suspense, useEffect, useRef, useState } from 'react';
import { CloudDownload, KeyRound } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/cn';
import { SyncClient } from './client';
import { normalizeServerUrl, syncConnectionStore, useSyncConnection } from './connection';
import { serverHost, testErrorText } from './display';
import { KeyField, ServerField, Spinner } from './parts';
import { useOpenedOnce } from '@/entry/later';
import { SyncImportDialog } from './importDialogView';

const AUTO_SAVE_MS = 500;

export interface SyncConnectionPanelProps {
  onImported(folder: string): Promise<void> | void;
  /** Told after the stored connection changed (the connection store itself is already up to date). */
  onConnectionChange?(): void;
}

export function SyncConnectionPanel({ onImported, onConnectionChange }: SyncConnectionPanelProps) {
  const { t } = useI18n();
  const stored = useSyncConnection((s) => s.connection);
  const [server, setServer] = useState('');
  const [key, setKey] = useState('');
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const importShown = useOpenedOnce(importOpen);
  const edited = useRef(false);
  const changed = useRef(onConnectionChange);
  changed.current = onConnectionChange;

  useEffect(() => {
    let live = true;
    void syncConnectionStore()
      .getState()
      .load()
      .then((c) => {
        if (!live || edited.current) return;
        setServer(c?.serverUrl ?? '');
        setKey(c?.apiKey ?? '');
      });
    return () => {
      live = false;
    };
  }, []);

  const serverUrl = normalizeServerUrl(server);
  const apiKey = key.trim();
  const complete = !!serverUrl && !!apiKey;

  // Typing a new address and key keeps them half a second after typing stops.
  useEffect(() => {
    if (!edited.current || !complete) return;
    if (stored && stored.serverUrl === serverUrl && stored.apiKey === apiKey) return;
    const timer = setTimeout(() => {
      void syncConnectionStore()
        .getState()
        .save({ serverUrl, apiKey })
        .then(() => changed.current?.())
        .catch(() => undefined);
    }, AUTO_SAVE_MS);
    return () => clearTimeout(timer);
  }, [serverUrl, apiKey, complete, stored]);

  const edit = (apply: () => void) => {
    edited.current = true;
    setResult(null);
    apply();
  };

  const test = async () => {
    if (!complete || testing) return;
    setTesting(true);
    setResult(null);
    const connection = { serverUrl, apiKey };
    try {
      const projects = await SyncClient.listProjects(connection);
      await syncConnectionStore().getState().save(connection);
      changed.current?.();
      setResult({ ok: true, text: t('sync.testOk', { count: projects.length }) });
    } catch (error) {
      setResult({ ok: false, text: testErrorText(error, t) });
    } finally {
      setTesting(false);
    }
  };

  const removeKey = async () => {
    await syncConnectionStore().getState().remove();
    setKey('');
    setResult({ ok: true, text: t('sync.keyRemoved') });
    changed.current?.();
  };

  const importClosed = async (open: boolean) => {
    setImportOpen(open);
    if (open) return;
    const c = await syncConnectionStore().getState().load();
    if (c) {
      setServer(c.serverUrl);
      setKey(c.apiKey);
    }
    changed.current?.();
  };

  return (
    <div className="flex max-w-xl flex-col gap-5 p-5" data-testid="sync-connection-panel">
      <div className="flex items-center gap-2 text-sm" data-testid="sync-connection-status" data-connected={stored ? 'true' : 'false'}>
        <span className={cn('size-2 shrink-0 rounded-full', stored ? 'bg-emerald-500' : 'bg-muted-foreground/40')} />
        <span className="min-w-0 truncate">{stored ? t('sync.savedLocally', { server: serverHost(stored.serverUrl) }) : t('sync.notConfigured')}</span>
      </div>
      <ServerField id="scrivora-settings-server" value={server} onChange={(v) => edit(() => setServer(v))} />
      <KeyField id="scrivora-settings-key" value={key} onChange={(v) => edit(() => setKey(v))} onEnter={() => void test()} />
      <div className="flex flex-wrap items-center gap-2">
        <Button onClick={() => void test()} disabled={!complete || testing} data-testid="sync-save-test">
          {testing && <Spinner />}
          {testing ? t('sync.testing') : t('sync.saveAndTest')}
        </Button>
        <Button variant="outline" onClick={() => setImportOpen(true)} disabled={!stored} data-testid="sync-open-import">
          <CloudDownload />
          {t('picker.importScrivora')}
        </Button>
        {stored && (
          <Button variant="ghost" onClick={() => void removeKey()} data-testid="sync-remove-key">
            <KeyRound />
            {t('sync.removeKey')}
          </Button>
        )}
      </div>
      {result && (
        <p
          className={cn('break-words text-sm', result.ok ? 'text-emerald-700 dark:text-emerald-400' : 'text-destructive')}
          role={result.ok ? 'status' : 'alert'}
          data-testid="sync-test-result"
          data-ok={result.ok ? 'true' : 'false'}
        >
          {result.text}
        </p>
      )}
      {importShown && (
        <Suspense fallback={null}>
          <SyncImportDialog open={importOpen} onOpenChange={(o) => void importClosed(o)} onImported={onImported} />
        </Suspense>
      )}
    </div>
  );
}
