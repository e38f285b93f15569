import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { setNotifierForTests } from '@/lib/notify';
import type { SnapshotInfo } from '@/api/types';
import { appendPage, HISTORY_PAGE, HISTORY_WARNING_PREFIX, historyState, historyStore, historyWarningId, resetHistoryModuleForTests } from './history';

const A = '/home/ada/thesis';
const B = '/home/ada/letter';

let host: FakeHost;
// Every warning notification shown, and what stays on screen: a notice replaces the one with its id.
let warnings: { title: string; id?: string }[];
const onScreen = () => new Map(warnings.map((w, i) => [w.id ?? `#${i}`, w.title]));
const state = () => historyState.getState();

beforeEach(() => {
  resetHistoryModuleForTests();
  warnings = [];
  setNotifierForTests({ error: () => undefined, warning: (title, o) => void warnings.push({ title, id: o?.id }), info: () => undefined, success: () => undefined });
  host = createFakeHost({ projects: { [A]: { 'main.tex': 'A' }, [B]: { 'letter.tex': 'B' } } });
  installFakeHost(host);
});

afterEach(() => {
  installFakeHost(null);
  setNotifierForTests(null);
});

async function commits(root: string, count: number) {
  for (let i = 0; i < count; i++) {
    host.writeOnDisk(root, 'main.tex', `version ${i}`);
    await historyStore.createSnapshot(root, `docs(history): v${i}`);
  }
}

describe('history store', () => {
  it('opens a project, records checkpoints and lists them newest first', async () => {
    await historyStore.init(A);
    expect(state().projectId).toBeTruthy();
    expect(state().snapshots.map((s) => s.message.split('\n')[0])).toEqual(['docs(history): initial document']);
    await commits(A, 2);
    expect(state().snapshots.map((s) => s.message.split('\n')[0])).toEqual(['docs(history): v1', 'docs(history): v0', 'docs(history): initial document']);
    expect(await historyStore.createSnapshot(A, 'docs(history): nothing')).toBeNull();
    expect(state().status?.repositoryPath).toBe(`${A}/.git/`);
  });

  it('pages through a long history and stops at a short page', async () => {
    await historyStore.init(A);
    await commits(A, HISTORY_PAGE + 10);
    // A reload keeps the loaded count; start again from one page.
    historyStore.reset();
    await historyStore.init(A);
    expect(state().snapshots).toHaveLength(HISTORY_PAGE);
    expect(state().hasMore).toBe(true);
    await historyStore.loadMoreSnapshots(A);
    expect(state().snapshots).toHaveLength(HISTORY_PAGE + 11);
    expect(state().hasMore).toBe(false);
    const before = host.callsOf('project_service').length;
    await historyStore.loadMoreSnapshots(A);
    expect(host.callsOf('project_service').length).toBe(before);
    // A reload asks for every loaded entry again in one request.
    await historyStore.loadSnapshots(A);
    expect(state().snapshots).toHaveLength(HISTORY_PAGE + 11);
  });

  it('drops the answers of a project it has left', async () => {
    await historyStore.init(A);
    await commits(A, 3);
    const slow = historyStore.loadSnapshots(A);
    const switched = historyStore.init(B);
    await Promise.all([slow, switched]);
    expect(state().projectRoot).toBe(B);
    expect(state().snapshots.map((s) => s.message)).toEqual([expect.stringContaining('initial')]);
  });

  it('restores, labels and follows the project-history event', async () => {
    await historyStore.init(A);
    await commits(A, 2);
    const oldest = state().snapshots[state().snapshots.length - 1];
    await historyStore.restoreSnapshot(A, oldest.id);
    expect(new TextDecoder().decode(host.files.get(A)!.get('main.tex'))).toBe('A');
    expect(state().isRestoring).toBe(false);
    expect(state().snapshots[0].message).toMatch(/^docs\(history\): restore version/);
    await historyStore.addLabel(A, oldest.id, 'submitted');
    expect(state().snapshots.find((s) => s.id === oldest.id)?.labels).toEqual(['submitted']);
    await expect(historyStore.addLabel(A, oldest.id, 'submitted')).rejects.toBe('Failed to create label: tag already exists');
    await historyStore.removeLabel(A, 'submitted');
    expect(state().snapshots.find((s) => s.id === oldest.id)?.labels).toEqual([]);
  });

  it('shows a recording warning under its project, once on screen, and again when it comes back', async () => {
    await historyStore.init(A);
    const projectId = state().projectId;
    const flush = () => new Promise((r) => setTimeout(r, 0));
    host.emit('project-history', { projectId, warning: 'disk full' });
    host.emit('project-history', { projectId, warning: 'disk full' });
    host.emit('project-history', { projectId: 'other', warning: 'not ours' });
    await flush();
    expect(onScreen()).toEqual(new Map([[historyWarningId(A), `${HISTORY_WARNING_PREFIX}disk full`]]));
    expect(HISTORY_WARNING_PREFIX).toBe('Git history needs attention: ');

    // A failed label becomes the status's warning; a recorded version clears it; the same failure again is shown again.
    const [latest] = state().snapshots;
    await historyStore.addLabel(A, latest.id, 'submitted');
    warnings = [];
    const failLabel = () => historyStore.addLabel(A, latest.id, 'submitted').catch(() => undefined);
    await failLabel();
    await flush();
    const failure = 'Failed to create label: tag already exists';
    expect(state().status?.warning).toBe(failure);
    expect(warnings.at(-1)).toEqual({ title: HISTORY_WARNING_PREFIX + failure, id: historyWarningId(A) });
    await commits(A, 1);
    await flush();
    expect(state().status?.warning).toBeNull();
    warnings = [];
    await failLabel();
    await flush();
    expect(warnings.map((w) => w.title)).toContain(HISTORY_WARNING_PREFIX + failure);
    expect(onScreen().size).toBe(1);
  });

  it('appends a page without listing a version twice', async () => {
    const v = (id: string, message = id): SnapshotInfo => ({ id, message, timestamp: 0, labels: [], changed_files: [] });
    // A commit made elsewhere pushed "c" onto the next page.
    expect(appendPage([v('e'), v('d'), v('c')], [v('c', 'c relabelled'), v('b'), v('a'), v('b')])).toEqual([
      v('e'),
      v('d'),
      v('c', 'c relabelled'),
      v('b'),
      v('a'),
    ]);

    // Two versions recorded from outside (a terminal's git) shift the next page.
    const versions = Array.from({ length: HISTORY_PAGE + 5 }, (_, i) => v(`old${i}`));
    installFakeHost(
      createFakeHost({
        projects: { [A]: { 'main.tex': 'A' } },
        replies: {
          history_init: () => null,
          history_status: () => ({ archivePath: null, blockedReason: null, includePrompt: false, pending: 0, repositoryPath: null, warning: null }),
          history_list: (a) => {
            const { limit, offset } = (a as { args: { limit: number; offset: number } }).args;
            return versions.slice(offset, offset + limit);
          },
        },
      }),
    );
    await historyStore.init(A);
    versions.unshift(v('new1'), v('new0'));
    await historyStore.loadMoreSnapshots(A);
    const ids = state().snapshots.map((s) => s.id);
    expect(ids).toEqual(Array.from({ length: HISTORY_PAGE + 5 }, (_, n) => `old${n}`));
  });

  it('records a failed start as the store error', async () => {
    host.writeOnDisk(A, '.git', 'broken');
    await historyStore.init(A);
    expect(state().error).toMatch(/\.git|repository/);
    expect(state().snapshots).toEqual([]);
  });
});
