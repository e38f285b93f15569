import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { createMemoryStorage, setStorageForTests, StorageKey } from '@/lib/storage';
import { translate } from '@/i18n/translations';
import type { Notifier } from '@/lib/notify';
import { leftOutPath, SYNC_PROGRESS_EVENT, SyncClient, type SyncMeta } from './client';
import { createSyncConnectionStore, normalizeServerUrl } from './connection';
import {
  formatSize,
  importErrorText,
  progressPercent,
  progressText,
  projectErrorText,
  serverHost,
  testErrorText,
  type Translate,
} from './display';
import { createProjectSyncStore } from './projectSync';
import { createImportStore, defaultImportDestination, filterProjects, sortProjects } from './importSync';

const t: Translate = (key, vars) => translate('en', key, vars);
const ROOT = '/home/ada/paper';
const SERVER = 'https://sync.example:8443';
const KEY = 'sk-live-0123456789';
const LINK = (meta: Partial<SyncMeta> = {}) =>
  JSON.stringify({ serverUrl: SERVER, projectId: 'p1', name: 'Paper', baseLastModified: 100, syncedAt: 1_700_000_000_000, ...meta });

// Replies of the sync service, changed by each test.
let replies: Record<string, (args: Record<string, unknown> | undefined) => unknown>;
let host: FakeHost;
let memory: ReturnType<typeof createMemoryStorage>;

interface Notice {
  level: string;
  title: string;
  description?: string;
}
function recorder(): Notifier & { notices: Notice[]; actions: { label: string; onClick: () => void }[] } {
  const notices: Notice[] = [];
  const actions: { label: string; onClick: () => void }[] = [];
  const add = (level: string) => (title: string, o?: { description?: string; action?: { label: string; onClick: () => void } }) => {
    notices.push({ level, title, description: o?.description });
    if (o?.action) actions.push(o.action);
  };
  return { notices, actions, error: add('error'), warning: add('warning'), info: add('info'), success: add('success') };
}

async function until(done: () => boolean) {
  for (let i = 0; i < 200 && !done(); i++) await new Promise((r) => setTimeout(r, 0));
  expect(done()).toBe(true);
}

/** `command` answers only when the page cancels it, as the host does. */
function hangUntilCancelled(command: string) {
  let fail: (e: unknown) => void = () => undefined;
  replies[command] = () => new Promise((_, reject) => (fail = reject));
  replies.scrivora_cancel_sync = () => {
    fail({ kind: 'cancelled', message: 'the sync was cancelled', status: null });
    return true;
  };
}

function startHost(files: Record<string, string> = { 'main.tex': 'x' }) {
  host = createFakeHost({
    projects: { [ROOT]: files, '/home/ada/Lumora': {} },
    replies: new Proxy({} as Record<string, (args: Record<string, unknown> | undefined) => unknown>, {
      get: (_, name: string) => replies[name],
    }),
  });
  installFakeHost(host);
}

beforeEach(() => {
  replies = {};
  memory = createMemoryStorage();
  setStorageForTests(memory);
  startHost();
});

afterEach(() => {
  installFakeHost(null);
  setStorageForTests(null);
});

describe('display rules', () => {
  it.each([
    ['  lumora.example/  ', 'https://lumora.example'],
    ['HTTP://Local:8080//', 'HTTP://Local:8080'],
    ['https://a.example', 'https://a.example'],
    ['   ', ''],
    ['///', ''],
  ])('normalises %j to %j', (input, out) => expect(normalizeServerUrl(input)).toBe(out));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536 * 1024, '1.5 MB'],
    [1024 * 1024 - 1, '1024 KB'],
  ])('shows %d bytes as %j', (bytes, out) => expect(formatSize(bytes)).toBe(out));

  it('names the host with its port, or the text when it is no address', () => {
    expect(serverHost('https://sync.example:8443/api')).toBe('sync.example:8443');
    expect(serverHost('not a url')).toBe('not a url');
  });

  it.each([
    [null, 'Preparing…', null],
    [{ stage: 'pack', received: 3, total: 12 }, 'Packing 3/12 files…', 25],
    [{ stage: 'upload', received: 2048, total: 4096 }, 'Uploading 2 KB / 4 KB…', 50],
    [{ stage: 'download', received: 10, total: 0 }, 'Downloading… 10 B / unknown size', null],
    [{ stage: 'extract', received: 9, total: 4 }, 'Extracting files… 9 / 4', 100],
    [{ stage: 'done', received: 0, total: 0 }, 'Finishing…', null],
  ])('progress %j reads %j', (progress, text, percent) => {
    expect(progressText(progress, 'sync.preparing', t)).toBe(text);
    expect(progressPercent(progress)).toBe(percent);
  });

  it('turns failures into the texts the user reads', () => {
    const auth = { kind: 'auth', message: 'x', status: 401 };
    expect(importErrorText(auth, t)).toMatch(/^Invalid or revoked API key/);
    expect(importErrorText({ kind: 'network', message: 'x', status: null }, t)).toBe(t('sync.connectionFailed'));
    expect(importErrorText({ kind: 'http', message: '', status: 500 }, t)).toBe('Failed to load projects');
    expect(importErrorText(new Error('boom'), t)).toBe('boom');
    expect(projectErrorText({ kind: 'conflict', message: '', currentLastModified: 5, status: 409 }, t)).toBe('Server has newer changes');
    expect(projectErrorText({ kind: 'io', message: 'disk full', status: null }, t)).toBe('disk full');
  });

  // The host refuses plain http to another computer unsent: the reason reaches the user.
  it('says why a plain http address is refused, in every dialog', () => {
    const refused = { kind: 'insecure', message: 'refusing to send the API key over plain http to a host other than this computer: use https', status: null };
    for (const text of [importErrorText(refused, t), projectErrorText(refused, t), testErrorText(refused, t)]) {
      expect(text).toBe(t('sync.insecureUrl'));
      expect(text).toMatch(/https/);
      expect(text).not.toBe(t('sync.connectionFailed'));
    }
  });
});

describe('the stored connection', () => {
  it('keeps the key in the host key store and only the address in browser storage', async () => {
    const store = createSyncConnectionStore();
    await store.getState().save({ serverUrl: SERVER, apiKey: KEY });
    expect(memory.data.get(StorageKey.syncConnection)).toBe(JSON.stringify({ serverUrl: SERVER }));
    expect([...memory.data.values()].join()).not.toContain(KEY);
    expect(await createSyncConnectionStore().getState().load()).toEqual({ serverUrl: SERVER, apiKey: KEY });

    await store.getState().remove();
    expect(memory.data.has(StorageKey.syncConnection)).toBe(false);
    expect(host.callsOf('scrivora_remove_api_key')[0].args).toEqual({ serverUrl: SERVER });
    expect(await store.getState().load()).toBeNull();
  });

  it('moves a key an earlier release stored beside the address, once', async () => {
    memory.data.set(StorageKey.syncConnection, JSON.stringify({ serverUrl: SERVER, apiKey: KEY }));
    expect(await createSyncConnectionStore().getState().load()).toEqual({ serverUrl: SERVER, apiKey: KEY });
    expect(memory.data.get(StorageKey.syncConnection)).toBe(JSON.stringify({ serverUrl: SERVER }));
    await createSyncConnectionStore().getState().load();
    expect(host.callsOf('scrivora_save_api_key')).toHaveLength(1);
  });

  it('keeps a legacy key in place when the key store refuses it, so nothing is lost', async () => {
    memory.data.set(StorageKey.syncConnection, JSON.stringify({ serverUrl: SERVER, apiKey: KEY }));
    host.failNext('scrivora_save_api_key', { kind: 'io', message: 'keyring locked', status: null });
    expect(await createSyncConnectionStore().getState().load()).toEqual({ serverUrl: SERVER, apiKey: KEY });
    expect(memory.data.get(StorageKey.syncConnection)).toContain(KEY);
  });

  it.each([
    ['not json', '{'],
    ['no address', JSON.stringify({ apiKey: KEY })],
    ['an address without a key', JSON.stringify({ serverUrl: SERVER })],
    ['an empty key', JSON.stringify({ serverUrl: SERVER, apiKey: '' })],
  ])('%s is no connection', async (_, text) => {
    memory.data.set(StorageKey.syncConnection, text);
    expect(await createSyncConnectionStore().getState().load()).toBeNull();
  });
});

describe('progress subscription', () => {
  it('listens while the command runs and drops the listener however it ends', async () => {
    const seen: unknown[] = [];
    replies.scrivora_upload_project = () => {
      host.emit(SYNC_PROGRESS_EVENT, { stage: 'upload', received: 1, total: 2 });
      return { lastModified: 5, fileCount: 1, zipBytes: 10 };
    };
    await SyncClient.uploadProject({ serverUrl: SERVER, apiKey: KEY }, 'p1', 1, ROOT, (p) => seen.push(p));
    expect(seen).toEqual([{ stage: 'upload', received: 1, total: 2 }]);
    host.emit(SYNC_PROGRESS_EVENT, { stage: 'late', received: 0, total: 0 });

    replies.scrivora_upload_project = () => {
      throw { kind: 'network', message: 'down', status: null };
    };
    await expect(SyncClient.uploadProject({ serverUrl: SERVER, apiKey: KEY }, 'p1', 1, ROOT, (p) => seen.push(p))).rejects.toMatchObject({
      kind: 'network',
    });
    host.emit(SYNC_PROGRESS_EVENT, { stage: 'later', received: 0, total: 0 });
    expect(seen).toHaveLength(1);
  });
});

function projectDialog() {
  const notices = recorder();
  const calls = { refreshed: 0, metas: [] as (SyncMeta | null)[], unlinked: 0, closed: 0 };
  const connections = createSyncConnectionStore();
  const store = createProjectSyncStore(
    () => ({
      t,
      notify: notices,
      refreshFiles: async () => void calls.refreshed++,
      onMetadataChange: (m) => void calls.metas.push(m),
      onUnlinked: () => void calls.unlinked++,
      close: () => void calls.closed++,
      now: () => 42,
    }),
    connections,
  );
  return { store, s: () => store.getState(), notices, calls, connections };
}

describe('project sync dialog', () => {
  it('opens an unlinked folder in create with its name; creating links it', async () => {
    const { s, notices, calls, connections } = projectDialog();
    await s().open(ROOT);
    expect(s()).toMatchObject({ view: 'create', nameText: 'paper' });
    await s().create();
    expect(s().view).toBe('create'); // no stored connection: nothing happens
    expect(host.callsOf('scrivora_create_project')).toHaveLength(0);

    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    replies.scrivora_create_project = (a) => {
      host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK({ name: String(a?.name) }));
      return { folder: ROOT, projectId: 'p1', projectName: String(a?.name), lastModified: 100, fileCount: 1, zipBytes: 9 };
    };
    s().setNameText('  Paper  ');
    await s().create();
    expect(host.callsOf('scrivora_create_project')[0].args).toEqual({
      serverUrl: SERVER,
      apiKey: KEY,
      name: 'Paper',
      projectRoot: ROOT,
      operationId: expect.any(String),
    });
    expect(s()).toMatchObject({ view: 'done', completedAt: 42, meta: { projectId: 'p1', name: 'Paper' } });
    expect(calls.metas).toEqual([expect.objectContaining({ projectId: 'p1' })]);
    expect(notices.notices).toEqual([{ level: 'success', title: 'Created “Paper” on Scrivora', description: undefined }]);
  });

  it('a failed create returns to create with the text and a notification', async () => {
    const { s, notices, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    await s().open(ROOT);
    await s().create();
    expect(s()).toMatchObject({ view: 'create', error: t('sync.connectionFailed') });
    expect(notices.notices).toEqual([{ level: 'error', title: 'Could not create the project', description: t('sync.connectionFailed') }]);
  });

  it('asks for a key when the stored connection is for another server, and connecting replaces it', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, connections } = projectDialog();
    await connections.getState().save({ serverUrl: 'https://other.example', apiKey: 'k2' });
    await s().open(ROOT);
    expect(s()).toMatchObject({ view: 'needsKey', keyText: '' });

    replies.scrivora_list_projects = () => {
      throw { kind: 'auth', message: 'revoked', status: 401 };
    };
    s().setKeyText(' bad ');
    await s().connect();
    expect(s()).toMatchObject({ view: 'needsKey', connecting: false, keyError: t('sync.invalidKey') });

    replies.scrivora_list_projects = () => [];
    s().setKeyText(` ${KEY} `);
    await s().connect();
    expect(s().view).toBe('confirm');
    expect(connections.getState().connection).toEqual({ serverUrl: SERVER, apiKey: KEY });
  });

  it('uploads, then meets a conflict, overwrites with the server stamp, and comes back when it changed again', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, notices, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    await s().open(ROOT);
    expect(s()).toMatchObject({ view: 'confirm', keyText: KEY });

    let current = 100;
    replies.scrivora_upload_project = (a) => {
      if (a?.baseLastModified !== current) throw { currentLastModified: current, kind: 'conflict', message: 'server changed', status: 409 };
      current += 10;
      host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK({ baseLastModified: current }));
      return { lastModified: current, fileCount: 1, zipBytes: 10 };
    };
    await s().syncNow();
    expect(s()).toMatchObject({ view: 'done', meta: { baseLastModified: 110 } });
    expect(notices.notices.at(-1)).toMatchObject({ level: 'success', title: 'Project synced to Scrivora' });

    await s().open(ROOT);
    current = 200; // someone else uploaded
    await s().syncNow();
    expect(s()).toMatchObject({ view: 'conflict', conflictStamp: 200 });
    expect(notices.notices).toHaveLength(1);

    current = 300; // and again, before the overwrite
    await s().overwriteServer();
    expect(host.callsOf('scrivora_upload_project').at(-1)?.args).toMatchObject({ baseLastModified: 200 });
    expect(s()).toMatchObject({ view: 'conflict', conflictStamp: 300 });
    await s().overwriteServer();
    expect(s()).toMatchObject({ view: 'done', meta: { baseLastModified: 310 } });
  });

  it('re-downloads after a conflict, reloads the files; a failure returns to confirm', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, notices, calls, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    await s().open(ROOT);
    replies.scrivora_upload_project = () => {
      throw { currentLastModified: 500, kind: 'conflict', message: '', status: 409 };
    };
    await s().syncNow();
    expect(s().view).toBe('conflict');

    await s().redownload();
    expect(s()).toMatchObject({ view: 'confirm', error: t('sync.connectionFailed') });
    expect(notices.notices.at(-1)).toMatchObject({ level: 'error', title: 'Sync failed' });
    expect(calls.refreshed).toBe(0);

    replies.scrivora_redownload_project = () => ({ folder: ROOT, projectName: 'Paper', lastModified: 500, fileCount: 1 });
    await s().redownload();
    expect(s()).toMatchObject({ view: 'done' });
    expect(calls.refreshed).toBe(1);
    expect(notices.notices.at(-1)).toMatchObject({ level: 'success', title: 'Re-downloaded from server' });
  });

  it('other upload failures stay in confirm with the message', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, notices, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    await s().open(ROOT);
    replies.scrivora_upload_project = () => {
      throw { kind: 'http', message: 'server returned 500', status: 500 };
    };
    await s().syncNow();
    expect(s()).toMatchObject({ view: 'confirm', error: 'server returned 500' });
    expect(notices.notices).toEqual([{ level: 'error', title: 'Sync failed', description: 'server returned 500' }]);
  });

  it('unlinks, tells the button and closes; the next opening starts in create', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, calls, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    await s().open(ROOT);
    s().askUnlink();
    expect(s().view).toBe('unlinkConfirm');
    s().cancelUnlink();
    expect(s().view).toBe('confirm');
    s().askUnlink();
    await s().unlink();
    expect(calls).toMatchObject({ unlinked: 1, closed: 1, metas: [null] });
    await s().open(ROOT);
    expect(s().view).toBe('create');
  });

  it('never says connected before the server answered, nor when it is down', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    let answer: (v: unknown) => void = () => undefined;
    replies.scrivora_list_projects = () => new Promise((r) => (answer = r));
    const opening = s().open(ROOT);
    await until(() => s().view === 'confirm');
    expect(s().server).toBe('checking');
    answer([]);
    await opening;
    expect(s()).toMatchObject({ view: 'confirm', server: 'reachable', serverProblem: null });

    // The server is down: no listing, so no "Connected".
    replies.scrivora_list_projects = () => {
      throw { kind: 'network', message: 'could not reach server: Connection refused', status: null };
    };
    await s().open(ROOT);
    expect(s()).toMatchObject({ view: 'confirm', server: 'unreachable', serverProblem: t('sync.connectionFailed') });
  });

  it('offers the download, without a conflict, when only the server changed', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, calls, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    replies.scrivora_list_projects = () => [{ id: 'p1', name: 'Paper', lastModified: 150 }];
    replies.scrivora_local_changes = () => false;
    await s().open(ROOT);
    expect(s()).toMatchObject({ view: 'serverNewer', conflictStamp: 150, server: 'reachable' });
    replies.scrivora_redownload_project = () => ({ folder: ROOT, projectName: 'Paper', lastModified: 150, fileCount: 1 });
    await s().redownload();
    expect(s()).toMatchObject({ view: 'done', kept: 'replaced' });
    expect(calls.refreshed).toBe(1);
    expect(host.callsOf('scrivora_upload_project')).toHaveLength(0);

    // Both changed: the conflict, at once.
    replies.scrivora_local_changes = () => true;
    await s().open(ROOT);
    expect(s()).toMatchObject({ view: 'conflict', conflictStamp: 150 });
    // Nothing changed on the server: an ordinary sync.
    replies.scrivora_list_projects = () => [{ id: 'p1', name: 'Paper', lastModified: 100 }];
    await s().open(ROOT);
    expect(s().view).toBe('confirm');

    // A push the server refuses as stale, from a folder without changes: the download again.
    replies.scrivora_list_projects = () => [];
    replies.scrivora_local_changes = () => false;
    await s().open(ROOT);
    replies.scrivora_upload_project = () => {
      throw { currentLastModified: 170, kind: 'conflict', message: '', status: 409 };
    };
    await s().syncNow();
    expect(s()).toMatchObject({ view: 'serverNewer', conflictStamp: 170 });
  });

  it('Cancel ends the running sync and returns to where it started, quietly', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, notices, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    await s().open(ROOT);
    hangUntilCancelled('scrivora_upload_project');
    const running = s().syncNow();
    await until(() => s().view === 'syncing');
    await s().cancelSync();
    await running;
    const operationId = host.callsOf('scrivora_upload_project')[0].args?.operationId;
    expect(typeof operationId).toBe('string');
    expect(host.callsOf('scrivora_cancel_sync')[0].args).toEqual({ operationId });
    expect(s()).toMatchObject({ view: 'confirm', error: null });
    expect(notices.notices).toEqual([{ level: 'info', title: t('sync.cancelled'), description: undefined }]);
  });

  it('says where replaced copies are kept and shows them; names what an upload left out', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    await s().open(ROOT);
    replies.scrivora_upload_project = (a) => {
      if (a?.baseLastModified === 100) throw { currentLastModified: 200, kind: 'conflict', message: '', status: 409 };
      return { lastModified: 210, fileCount: 1, zipBytes: 10, warnings: ['left out of the upload: a link to outside the project: notes.tex'] };
    };
    await s().syncNow();
    expect(s().view).toBe('conflict');
    await s().overwriteServer();
    expect(s()).toMatchObject({ view: 'done', kept: 'conflicts', warnings: ['left out of the upload: a link to outside the project: notes.tex'] });
    expect(leftOutPath(s().warnings[0]!)).toBe('notes.tex');
    replies.scrivora_show_kept = () => null;
    await s().showKept();
    expect(host.callsOf('scrivora_show_kept').at(-1)?.args).toEqual({ projectRoot: ROOT, which: 'conflicts' });

    replies.scrivora_redownload_project = () => ({ folder: ROOT, projectName: 'Paper', lastModified: 300, fileCount: 1 });
    await s().open(ROOT);
    await s().redownload();
    expect(s()).toMatchObject({ view: 'done', kept: 'replaced', warnings: [] });
    await s().showKept();
    expect(host.callsOf('scrivora_show_kept').at(-1)?.args).toEqual({ projectRoot: ROOT, which: 'replaced' });
    // A plain sync kept nothing aside.
    replies.scrivora_upload_project = () => ({ lastModified: 310, fileCount: 1, zipBytes: 10, warnings: [] });
    await s().open(ROOT);
    await s().syncNow();
    expect(s()).toMatchObject({ view: 'done', kept: null });
    for (const key of ['sync.keptReplaced', 'sync.keptConflicts', 'sync.duplicateOverwriteWarning', 'sync.duplicateNameWarning'] as const) {
      expect(t(key)).toMatch(/\.lumora\/sync-(replaced|conflicts)/);
      expect(t(key)).not.toMatch(/discard/i);
    }
  });

  it('drops an answer that arrives after the dialog closed', async () => {
    host.writeOnDisk(ROOT, '.scrivora-sync.json', LINK());
    const { s, notices, connections } = projectDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    await s().open(ROOT);
    let finish: (v: unknown) => void = () => undefined;
    replies.scrivora_upload_project = () => new Promise((r) => (finish = r));
    const running = s().syncNow();
    await until(() => s().view === 'syncing');
    s().closed();
    finish({ lastModified: 1, fileCount: 1, zipBytes: 1 });
    await running;
    expect(s().view).toBe('syncing');
    expect(notices.notices).toEqual([]);
  });
});

function importDialog(lastProjectFolder: string | null = null) {
  const notices = recorder();
  const opened: string[] = [];
  const connections = createSyncConnectionStore();
  let closed = 0;
  const store = createImportStore(
    () => ({
      t,
      notify: notices,
      onImported: (folder) => void opened.push(folder),
      close: () => void closed++,
      lastProjectFolder: () => lastProjectFolder,
      defaultDestination: async () => '/home/ada/Documents/Lumora',
    }),
    connections,
  );
  return { s: () => store.getState(), notices, opened, connections, closedCount: () => closed };
}

const PROJECTS = [
  { id: 'a', name: 'Alpha', lastModified: 10 },
  { id: 'b', name: 'Beta paper', lastModified: 30 },
  { id: 'c', name: 'Gamma', lastModified: 10 },
];

describe('import dialog', () => {
  it('sorts newest first keeping the server order among equals, and filters without case', () => {
    expect(sortProjects(PROJECTS).map((p) => p.id)).toEqual(['b', 'a', 'c']);
    expect(filterProjects(PROJECTS, '  PAPER ').map((p) => p.id)).toEqual(['b']);
    expect(filterProjects(PROJECTS, '   ')).toHaveLength(3);
  });

  it('connects, lists, downloads a new project and opens it', async () => {
    const { s, notices, opened, connections, closedCount } = importDialog();
    await s().open();
    expect(s()).toMatchObject({ view: 'connect', destination: '/home/ada/Documents/Lumora' });

    replies.scrivora_list_projects = () => PROJECTS;
    s().setServerText('sync.example:8443/');
    s().setKeyText(` ${KEY} `);
    await s().connect();
    expect(s()).toMatchObject({ view: 'choose', connection: { serverUrl: SERVER, apiKey: KEY } });
    expect(s().projects?.map((p) => p.id)).toEqual(['b', 'a', 'c']);
    expect(connections.getState().connection).toEqual({ serverUrl: SERVER, apiKey: KEY });

    replies.scrivora_download_project = (a) => {
      host.emit(SYNC_PROGRESS_EVENT, { stage: 'download', received: 5, total: 10 });
      return { folder: `${a?.destinationDir}/Beta paper`, projectName: 'Beta paper', lastModified: 30, fileCount: 2 };
    };
    s().select('b');
    await s().startImport();
    expect(host.callsOf('scrivora_find_local_copies')[0].args).toMatchObject({ projectId: 'b', searchDirs: [] });
    expect(opened).toEqual(['/home/ada/Documents/Lumora/Beta paper']);
    expect(closedCount()).toBe(1);
    expect(notices.notices).toEqual([{ level: 'success', title: 'Imported “Beta paper”', description: undefined }]);
  });

  it('offers the local copy it finds; replacing it re-downloads into that folder', async () => {
    host.writeOnDisk('/home/ada/Lumora/Beta paper', '.scrivora-sync.json', LINK({ projectId: 'b' }));
    const { s, notices, opened, connections } = importDialog('/home/ada/Lumora');
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    replies.scrivora_list_projects = () => PROJECTS;
    await s().open();
    await until(() => s().projects !== null);
    expect(s().view).toBe('choose');
    expect(s().destination).toBe('/home/ada/Lumora');
    s().select('b');
    await s().startImport();
    expect(s()).toMatchObject({ view: 'duplicate', chosen: 0 });
    expect(s().candidates).toEqual([expect.objectContaining({ kind: 'sameProject', folder: '/home/ada/Lumora/Beta paper' })]);

    replies.scrivora_redownload_project = () => {
      throw { kind: 'io', message: 'disk full', status: null };
    };
    await s().replaceExisting();
    expect(s().view).toBe('duplicate');
    expect(notices.notices.at(-1)).toEqual({ level: 'error', title: 'Import failed', description: 'disk full' });

    replies.scrivora_redownload_project = () => ({ folder: '/home/ada/Lumora/Beta paper', projectName: 'Beta paper', lastModified: 30, fileCount: 2 });
    await s().replaceExisting();
    expect(host.callsOf('scrivora_redownload_project').at(-1)?.args).toMatchObject({ projectId: 'b', projectRoot: '/home/ada/Lumora/Beta paper' });
    expect(notices.notices.at(-1)).toMatchObject({ level: 'success', title: 'Local copy replaced with the server version' });
    expect(opened).toEqual(['/home/ada/Lumora/Beta paper']);
  });

  it('a failed download goes back to choose; a failed listing offers retry', async () => {
    const { s, notices, connections } = importDialog();
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    await s().open();
    expect(s()).toMatchObject({ view: 'choose', loadError: t('sync.connectionFailed') });
    replies.scrivora_list_projects = () => PROJECTS;
    await s().loadProjects();
    expect(s().projects).toHaveLength(3);
    s().select('a');
    await s().startImport();
    expect(s()).toMatchObject({ view: 'choose', importingName: null });
    expect(notices.notices).toEqual([{ level: 'error', title: 'Import failed', description: t('sync.connectionFailed') }]);
  });

  it('puts a new import where new projects go: the documents folder the desktop names', async () => {
    expect(await defaultImportDestination()).toBe('/home/ada/Documents/Lumora');
    replies.default_project_folders = () => ['/home/ada/Documents/Lumora', '/home/ada/Dokumente/Lumora'];
    expect(await defaultImportDestination()).toBe('/home/ada/Dokumente/Lumora');
    replies.default_project_folders = () => [];
    expect(await defaultImportDestination()).toBe('');
  });

  it('Cancel ends a running import; a replaced copy is one click away', async () => {
    host.writeOnDisk('/home/ada/Lumora/Beta paper', '.scrivora-sync.json', LINK({ projectId: 'b' }));
    const { s, notices, opened, connections } = importDialog('/home/ada/Lumora');
    await connections.getState().save({ serverUrl: SERVER, apiKey: KEY });
    replies.scrivora_list_projects = () => PROJECTS;
    await s().open();
    await until(() => s().projects !== null);
    s().select('a');
    hangUntilCancelled('scrivora_download_project');
    const importing = s().startImport();
    await until(() => s().view === 'importing');
    await s().cancelImport();
    await importing;
    expect(host.callsOf('scrivora_cancel_sync')[0].args).toEqual({ operationId: host.callsOf('scrivora_download_project')[0].args?.operationId });
    expect(s()).toMatchObject({ view: 'choose', importingName: null });
    expect(notices.notices).toEqual([{ level: 'info', title: t('sync.cancelled'), description: undefined }]);
    expect(opened).toEqual([]);

    s().select('b');
    await s().startImport();
    replies.scrivora_redownload_project = () => ({ folder: '/home/ada/Lumora/Beta paper', projectName: 'Beta paper', lastModified: 30, fileCount: 2 });
    await s().replaceExisting();
    expect(notices.notices.at(-1)).toMatchObject({ level: 'success', description: t('sync.keptReplaced') });
    expect(notices.actions.at(-1)?.label).toBe(t('sync.showKept'));
    replies.scrivora_show_kept = () => null;
    notices.actions.at(-1)?.onClick();
    await until(() => host.callsOf('scrivora_show_kept').length > 0);
    expect(host.callsOf('scrivora_show_kept')[0].args).toEqual({ projectRoot: '/home/ada/Lumora/Beta paper', which: 'replaced' });
    // A file manager that cannot open it is said, not swallowed.
    replies.scrivora_show_kept = () => {
      throw { kind: 'io', message: 'no file manager', status: null };
    };
    notices.actions.at(-1)?.onClick();
    await until(() => notices.notices.at(-1)?.level === 'error');
    expect(notices.notices.at(-1)).toEqual({ level: 'error', title: t('sync.showKeptFailed'), description: 'no file manager' });
  });
});

