import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { setNotifierForTests } from '@/lib/notify';
import { HISTORY_PAGE, historyState, historyStore, resetHistoryModuleForTests } from './history';

const A = '/home/ada/thesis';
const B = '/home/ada/letter';

let host: FakeHost;
let warnings: string[];
const state = () => historyState.getState();

beforeEach(() => {
  resetHistoryModuleForTests();
  warnings = [];
  setNotifierForTests({ error: () => undefined, warning: (t) => void warnings.push(t), info: () => undefined, success: () => undefined });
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

  it('shows each distinct recording warning once', async () => {
    await historyStore.init(A);
    const projectId = state().projectId;
    host.emit('project-history', { projectId, warning: 'disk full' });
    host.emit('project-history', { projectId, warning: 'disk full' });
    host.emit('project-history', { projectId: 'other', warning: 'not ours' });
    await new Promise((r) => setTimeout(r, 0));
    expect(warnings).toEqual(['disk full']);
  });

  it('records a failed start as the store error', async () => {
    host.writeOnDisk(A, '.git', 'broken');
    await historyStore.init(A);
    expect(state().error).toMatch(/\.git|repository/);
    expect(state().snapshots).toEqual([]);
  });
});
