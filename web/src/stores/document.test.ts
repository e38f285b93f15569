import { ErrorKind, HostError } from '@/lib/host';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { resetFileAccessForTests } from '@/lib/fileAccess';
import { setNotifierForTests, type NoticeOptions } from '@/lib/notify';
import { resetLogForTests } from '@/entry/log';
import { historyStore } from './history';
import { shallow } from 'zustand/shallow';
import {
  activeFileShape,
  AUTOSAVE_DELAY_MS,
  CONFLICT_DESCRIPTION,
  createDocumentStore,
  HISTORY_SAVE_FAILED,
  READ_ONLY_TITLE,
  REFRESH_WORKERS,
  resetDocumentModuleForTests,
  SAVE_CHECKPOINT_MESSAGE,
  watchActiveContent,
} from './document';

const ROOT = '/home/ada/thesis';
const DOC = '\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n';

let host: FakeHost;
let store: ReturnType<typeof createDocumentStore>;
let notices: { kind: string; title: string; options?: NoticeOptions }[];

const state = () => store.getState();
const file = (id: string) => state().files.find((f) => f.id === id)!;
const onDisk = (path: string) => new TextDecoder().decode(host.files.get(ROOT)!.get(path));

beforeEach(async () => {
  resetFileAccessForTests();
  resetDocumentModuleForTests();
  resetLogForTests(async () => undefined);
  notices = [];
  const record = (kind: string) => (title: string, options?: NoticeOptions) => void notices.push({ kind, title, options });
  setNotifierForTests({ error: record('error'), warning: record('warning'), info: record('info'), success: record('success') });
  host = createFakeHost({
    projects: {
      [ROOT]: {
        'main.tex': DOC,
        'chapters/intro.tex': 'Intro text',
        'refs.bib': new Uint8Array([0x40, 0x62, 0xff, 0x7b]),
        'data/big.dat': new Uint8Array(2 * 1024 * 1024),
        'fig/plot.png': new Uint8Array([137, 80, 78, 71]),
      },
    },
  });
  installFakeHost(host);
  store = createDocumentStore();
});

afterEach(() => {
  vi.useRealTimers();
  installFakeHost(null);
  setNotifierForTests(null);
});

describe('opening', () => {
  it('reads the files a few at a time', async () => {
    const invoke = host.invoke.bind(host);
    let reading = 0;
    let most = 0;
    host.invoke = async (command, args) => {
      if (command !== 'project_read') return invoke(command, args);
      most = Math.max(most, ++reading);
      try {
        return await invoke(command, args);
      } finally {
        reading--;
      }
    };
    await state().openProject(ROOT);
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(REFRESH_WORKERS);
    // In the listing's order, each with what it holds.
    expect(state().files.map((f) => f.id)).toEqual(['main.tex', 'chapters/intro.tex', 'refs.bib', 'data/big.dat', 'fig/plot.png']);
    expect(file('chapters/intro.tex').content).toBe('Intro text');
    expect(file('fig/plot.png').dataUrl).toMatch(/^data:image\/png;base64,/);
  });

  it('registers, widens the file scope, lists and loads the files', async () => {
    await state().openProject(ROOT);
    const names = host.calls.filter((c) => c.kind === 'invoke').map((c) => c.name);
    expect(names.slice(0, 3)).toEqual(['project_register', 'allow_project_directory', 'project_list']);
    expect(host.callsOf('allow_project_directory')[0]!.args).toEqual({ rootPath: ROOT });
    expect(state().initialized).toBe(true);
    expect(state().activeFileId).toBe('main.tex');
    expect(file('main.tex').content).toBe(DOC);
    expect(file('data/big.dat').content).toBeUndefined();
    expect(file('fig/plot.png').dataUrl).toBe('data:image/png;base64,iVBORw==');
  });

  it('opens a file that is not UTF-8 read-only, with one notice', async () => {
    await state().openProject(ROOT);
    expect(file('refs.bib')).toMatchObject({ content: '', readOnly: true });
    expect(notices).toHaveLength(1);
    expect(notices[0]).toMatchObject({ kind: 'warning', title: READ_ONLY_TITLE });
    expect(notices[0]!.options?.description).toContain('refs.bib');
  });

  it('never writes over a read-only file, neither by typing nor by autosave', async () => {
    vi.useFakeTimers();
    await state().openProject(ROOT);
    state().updateFileContent('refs.bib', '@book{new}');
    expect(file('refs.bib').isDirty).toBe(false);
    state().updateFileContent('main.tex', 'edit');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    await state().saveAllFiles();
    expect(host.callsOf('project_write').map((c) => c.args!.path)).toEqual(['main.tex']);
    expect([...host.files.get(ROOT)!.get('refs.bib')!]).toEqual([0x40, 0x62, 0xff, 0x7b]);
  });
});

describe('following the shown file', () => {
  it('keeps its shape from key to key, and changes it for what the pane shows', async () => {
    await state().openProject(ROOT);
    const before = activeFileShape(state());
    expect(before).toMatchObject({ id: 'main.tex', textLoaded: true, isDirty: false });
    expect(before).not.toHaveProperty('content');
    state().setContent('first');
    const dirty = activeFileShape(state());
    expect(shallow(before, dirty)).toBe(false);
    state().setContent('second');
    expect(shallow(dirty, activeFileShape(state()))).toBe(true);
    state().setActiveFile('data/big.dat');
    expect(activeFileShape(state())).toMatchObject({ id: 'data/big.dat', textLoaded: false });
  });

  it('tells a watcher the text at each edit and at each switch of file, until it stops', async () => {
    await state().openProject(ROOT);
    const seen: (string | undefined)[] = [];
    const stop = watchActiveContent((text) => seen.push(text), store);
    state().setContent('typed');
    state().setSelectionRange({ start: 0, end: 1 });
    state().setActiveFile('chapters/intro.tex');
    stop();
    state().setContent('unseen');
    // Not at a change of selection, nor after it stopped.
    expect(seen).toEqual(['typed', 'Intro text']);
  });
});

describe('autosave', () => {
  it('writes 2000 ms after the last change and marks the file clean', async () => {
    vi.useFakeTimers();
    await state().openProject(ROOT);
    state().setContent('first');
    await vi.advanceTimersByTimeAsync(1500);
    state().setContent('second');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1);
    expect(host.callsOf('project_write')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.callsOf('project_write')).toHaveLength(1);
    expect(onDisk('main.tex')).toBe('second');
    expect(file('main.tex').isDirty).toBe(false);
  });

  it('keeps text typed while a save is in flight marked unsaved, and saves it next', async () => {
    vi.useFakeTimers();
    await state().openProject(ROOT);
    state().setContent('saved text');
    const gate = host.holdWrites();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(host.callsOf('project_write')).toHaveLength(1);
    state().setContent('typed during the write');
    gate.release();
    await vi.advanceTimersByTimeAsync(0);
    expect(onDisk('main.tex')).toBe('saved text');
    expect(file('main.tex')).toMatchObject({ content: 'typed during the write', isDirty: true });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(onDisk('main.tex')).toBe('typed during the write');
    expect(file('main.tex').isDirty).toBe(false);
  });

  it('a save while autosave is still writing waits for it instead of conflicting', async () => {
    vi.useFakeTimers();
    await state().openProject(ROOT);
    await historyStore.init(ROOT); // as the session does for a project opened
    notices.length = 0;
    state().setContent('first');
    const gate = host.holdWrites();
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    state().setContent('second');
    const saving = state().saveCurrentFile();
    gate.release();
    await saving;
    expect(onDisk('main.tex')).toBe('second');
    expect(file('main.tex')).toMatchObject({ isDirty: false });
    expect(file('main.tex').saveConflict).toBeUndefined();
    expect(notices).toEqual([]);
  });

  it('after "File changed on disk" tells the user once, offers a reload and stops retrying', async () => {
    vi.useFakeTimers();
    await state().openProject(ROOT);
    notices.length = 0;
    host.writeOnDisk(ROOT, 'main.tex', 'changed elsewhere');
    state().setContent('mine');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(file('main.tex')).toMatchObject({ isDirty: true, saveConflict: true });
    expect(notices).toHaveLength(1);
    expect(notices[0]).toMatchObject({ kind: 'error', title: 'main.tex changed on disk' });
    expect(notices[0]!.options?.description).toBe(CONFLICT_DESCRIPTION);

    state().setContent('mine, more');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS * 3);
    expect(host.callsOf('project_write')).toHaveLength(1);
    expect(notices).toHaveLength(1);

    notices[0]!.options!.action!.onClick();
    await vi.advanceTimersByTimeAsync(0);
    expect(file('main.tex')).toMatchObject({ content: 'changed elsewhere', isDirty: false });
    expect(file('main.tex').saveConflict).toBeUndefined();
    state().setContent('after reload');
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(onDisk('main.tex')).toBe('after reload');
  });

  it('saveFile rejects with the write error and leaves the file dirty', async () => {
    await state().openProject(ROOT);
    host.writeOnDisk(ROOT, 'main.tex', 'x');
    state().setContent('y');
    await expect(state().saveFile('main.tex')).rejects.toEqual(new HostError('File changed on disk. Reload before saving.', ErrorKind.changedOnDisk));
    expect(file('main.tex').isDirty).toBe(true);
  });
});

describe('saving the current file', () => {
  it('writes, then records a history checkpoint', async () => {
    await state().openProject(ROOT);
    state().setContent('checkpointed');
    await state().saveCurrentFile();
    const snapshot = host.callsOf('project_service').find((c) => c.args!.operation === 'history_snapshot');
    expect(snapshot!.args!.args).toEqual({ message: SAVE_CHECKPOINT_MESSAGE });
    expect(onDisk('main.tex')).toBe('checkpointed');
  });

  it('warns while the history cannot be set up (a .git that does not open), and the save stands', async () => {
    host.writeOnDisk(ROOT, '.git/config', '[core]\n');
    await state().openProject(ROOT);
    state().setContent('saved without history');
    await state().saveCurrentFile();
    expect(onDisk('main.tex')).toBe('saved without history');
    expect(notices.at(-1)).toMatchObject({
      kind: 'warning',
      title: `${HISTORY_SAVE_FAILED}Failed to open document repository: could not find repository from '${ROOT}'`,
    });
  });

  it('saves without a warning once the history is set up, and the checkpoint is a version', async () => {
    await state().openProject(ROOT);
    await historyStore.init(ROOT); // as the session does for a project opened
    state().setContent('a second version');
    await state().saveCurrentFile();
    expect(notices.filter((n) => n.title.startsWith(HISTORY_SAVE_FAILED))).toEqual([]);
    const versions = (await host.invoke('project_service', {
      projectId: state().projectId,
      operation: 'history_list',
      args: {},
    })) as { message: string }[];
    expect(versions.map((v) => v.message.split('\n')[0])).toEqual([SAVE_CHECKPOINT_MESSAGE, 'docs(history): initial document']);
  });

  it('warns when the checkpoint fails; the save stands', async () => {
    await state().openProject(ROOT);
    state().setContent('kept');
    await new Promise((resolve) => setTimeout(resolve, 0)); // let the history start-up settle
    host.failNext('project_service', 'History retry paused');
    await state().saveCurrentFile();
    expect(onDisk('main.tex')).toBe('kept');
    expect(notices.at(-1)).toMatchObject({ kind: 'warning', title: `${HISTORY_SAVE_FAILED}History retry paused` });
  });
});

describe('refresh', () => {
  it('keeps typed text, reloads changed files and drops files deleted on disk unless unsaved', async () => {
    await state().openProject(ROOT);
    host.writeOnDisk(ROOT, 'main.tex', 'disk version');
    host.writeOnDisk(ROOT, 'chapters/intro.tex', 'new intro');
    host.writeOnDisk(ROOT, 'extra.tex', 'extra');
    host.deleteOnDisk(ROOT, 'fig/plot.png');
    host.deleteOnDisk(ROOT, 'data/big.dat');
    state().updateFileContent('main.tex', 'typed');
    state().updateFileContent('data/big.dat', 'unsaved');
    const generation = state().contentGeneration;
    await state().refreshFiles();
    expect(file('main.tex').content).toBe('typed');
    expect(file('chapters/intro.tex').content).toBe('new intro');
    expect(file('extra.tex').content).toBe('extra');
    expect(state().files.some((f) => f.id === 'fig/plot.png')).toBe(false);
    expect(file('data/big.dat').content).toBe('unsaved');
    expect(state().contentGeneration).toBe(generation + 1);
  });

  it('leaves the state untouched when nothing changed on disk', async () => {
    await state().openProject(ROOT);
    const files = state().files;
    const generation = state().contentGeneration;
    await state().refreshFiles();
    expect(state().files).toBe(files);
    expect(state().contentGeneration).toBe(generation);
  });

  it('coalesces requests made while a pass runs', async () => {
    await state().openProject(ROOT);
    const lists = () => host.callsOf('project_list').length;
    const before = lists();
    const a = state().refreshFiles();
    const b = state().refreshFiles();
    const c = state().refreshFiles();
    await Promise.all([a, b, c]);
    expect(lists() - before).toBe(2);
  });
});
