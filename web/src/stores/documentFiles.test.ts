import { ErrorKind, HostError } from '@/lib/host';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { cachedRevision, resetFileAccessForTests } from '@/lib/fileAccess';
import { setNotifierForTests } from '@/lib/notify';
import { LogStore, resetLogForTests } from '@/entry/log';
import { recallView, rememberView } from '@/editor/viewMemory';
import { holdProjectLock, resetProjectLockForTests } from './projectLock';
import { compileStore, currentPdfBytes, currentPdfRootId } from './compile';
import { createDocumentStore, onForgetProjectPaths, resetDocumentModuleForTests } from './document';
import {
  NAME_BAD_CHARACTERS,
  NAME_DOTS,
  NAME_EMPTY,
  NEW_DOCUMENT_TEXT,
  NO_PROJECT_OPEN,
  PROJECT_CHANGED,
  projectNameProblem,
  splitProjectRoot,
} from './documentFiles';
import { projectsStore } from './projects';

const ROOT = '/home/ada/thesis';
const DOC = '\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n';

let host: FakeHost;
let store: ReturnType<typeof createDocumentStore>;
const state = () => store.getState();
const paths = () => state().files.map((f) => f.relativePath);
// The documents on disk; opening the project starts its history, which adds a .gitignore.
const disk = () => [...host.files.get(ROOT)!.keys()].filter((p) => p !== '.gitignore').sort();
const text = (path: string) => new TextDecoder().decode(host.files.get(ROOT)!.get(path));
const errors = () => LogStore.getFilteredLogs({ level: 'error' }).map((e) => e.message);

beforeEach(async () => {
  resetFileAccessForTests();
  resetDocumentModuleForTests();
  compileStore.getState().reset();
  resetLogForTests(async () => undefined);
  setNotifierForTests({ error: () => undefined, warning: () => undefined, info: () => undefined, success: () => undefined });
  host = createFakeHost({
    projects: {
      [ROOT]: { 'main.tex': DOC, 'chapters/intro.tex': 'Intro', 'chapters/main.tex': 'Other main', 'fig/plot.png': new Uint8Array([1]) },
      '/outside': { 'photo.png': new Uint8Array([9, 9]), 'notes.txt': 'n' },
    },
    replies: {
      'fs.readFile': (a) => Buffer.from(host.files.get('/outside')!.get(String(a?.path).slice('/outside/'.length))!).toString('base64'),
    },
  });
  installFakeHost(host);
  store = createDocumentStore();
  await state().openProject(ROOT);
});

afterEach(() => {
  installFakeHost(null);
  setNotifierForTests(null);
  resetProjectLockForTests();
});

describe('creating', () => {
  it('writes ch/notes.tex with the new-document text and makes it active', async () => {
    await state().createNewFile('notes.tex', 'tex', 'ch');
    expect(text('ch/notes.tex')).toBe(NEW_DOCUMENT_TEXT);
    expect(NEW_DOCUMENT_TEXT.split('\n')).toHaveLength(8); // seven lines and the final line feed
    expect(state().activeFileId).toBe('ch/notes.tex');
    expect(state().files.at(-1)).toMatchObject({ name: 'notes.tex', content: NEW_DOCUMENT_TEXT, isDirty: false });
  });

  it('refuses an existing name with the host text and changes nothing', async () => {
    await expect(state().createNewFile('main.tex', 'tex')).rejects.toEqual(new HostError('File changed on disk. Reload before saving.', ErrorKind.changedOnDisk));
    expect(text('main.tex')).toBe(DOC);
    expect(paths().filter((p) => p === 'main.tex')).toHaveLength(1);
  });

  it('creates a folder and lists it', async () => {
    await state().createFolder('appendix', 'chapters');
    expect(state().folders).toContain('chapters/appendix');
    expect(host.callsOf('project_mutate').at(-1)?.args).toMatchObject({ path: 'chapters/appendix', action: 'mkdir' });
  });
});

describe('moving and renaming', () => {
  it('moves main.tex onto an existing name as "main (1).tex", caches following', async () => {
    const pdf = new Uint8Array([37, 80, 68, 70]);
    compileStore.getState().setPdfData(pdf, 'main.tex');
    compileStore.getState().setCompileError('boom', 'main.tex');
    rememberView('main.tex', { cursor: 5 });
    await state().moveFile('main.tex', 'chapters');
    expect(disk()).toContain('chapters/main (1).tex');
    expect(text('chapters/main.tex')).toBe('Other main'); // never replaced
    expect(state().activeFileId).toBe('chapters/main (1).tex');
    expect(currentPdfRootId()).toBe('chapters/main (1).tex');
    expect(currentPdfBytes()).toBe(pdf);
    expect(compileStore.getState().compileErrorCache).toEqual({ 'chapters/main (1).tex': 'boom' });
    expect(recallView('chapters/main (1).tex')).toEqual({ cursor: 5 });
    // The revision went with the file: it can be saved at once.
    expect(cachedRevision({ projectId: state().projectId!, path: 'chapters/main (1).tex' })).toBeDefined();
    state().setContent('changed');
    await state().saveAllFiles();
    expect(text('chapters/main (1).tex')).toBe('changed');
  });

  it('a move to where the file already is does nothing', async () => {
    const before = host.calls.length;
    await state().moveFile('chapters/intro.tex', 'chapters');
    expect(host.calls.length).toBe(before);
  });

  it('renames a file in its folder; a clash with an existing file is refused and logged', async () => {
    await state().renameFile('chapters/intro.tex', 'opening.tex');
    expect(paths()).toContain('chapters/opening.tex');
    expect(disk()).toContain('chapters/opening.tex');
    await state().renameFile('chapters/opening.tex', 'main.tex');
    expect(text('chapters/main.tex')).toBe('Other main');
    expect(paths()).toContain('chapters/opening.tex');
    expect(errors()).toContain('Failed to rename file on disk');
  });

  it('renames and moves folders, reopening the project with the files below them', async () => {
    state().setActiveFile('chapters/intro.tex');
    await state().renameFile('chapters', 'parts');
    expect(disk()).toEqual(['fig/plot.png', 'main.tex', 'parts/intro.tex', 'parts/main.tex']);
    expect(state().activeFileId).toBe('parts/intro.tex');
    await state().moveFolder('parts', 'fig');
    expect(disk()).toContain('fig/parts/intro.tex');
    expect(state().folders).toContain('fig/parts');
  });

  it('a folder moved into itself or one of its subfolders stays', async () => {
    const before = disk();
    await state().moveFolder('chapters', 'chapters');
    host.writeOnDisk(ROOT, 'chapters/sub/x.tex', 'x');
    await state().moveFolder('chapters', 'chapters/sub');
    expect(disk()).toEqual([...before, 'chapters/sub/x.tex'].sort());
  });

  it('a folder moved onto an existing one is refused', async () => {
    host.writeOnDisk(ROOT, 'fig/chapters/keep.tex', 'keep');
    await expect(state().moveFolder('chapters', 'fig')).rejects.toBe('Destination exists');
    expect(text('fig/chapters/keep.tex')).toBe('keep');
    expect(disk()).toContain('chapters/intro.tex');
  });
});

describe('deleting', () => {
  it('never deletes the last file, or a folder holding every file', async () => {
    await state().deleteFolder('chapters');
    await state().deleteFolder('fig');
    await state().deleteFile('chapters/nothing.tex');
    expect(paths()).toEqual(['main.tex']);
    await state().deleteFile('main.tex');
    expect(paths()).toEqual(['main.tex']);
    expect(disk()).toEqual(['main.tex']);
  });

  it('removes the entry even when the disk delete fails, until the next refresh', async () => {
    host.failNext('project_mutate', 'Permission denied (os error 13)');
    await state().deleteFile('chapters/intro.tex');
    expect(paths()).not.toContain('chapters/intro.tex');
    expect(errors()).toContain('Failed to delete file from disk');
    await state().refreshFiles();
    expect(paths()).toContain('chapters/intro.tex');
  });

  it('moves the active file and the shown PDF on when the active file goes', async () => {
    compileStore.getState().setPdfData(new Uint8Array([1]), 'main.tex');
    state().setActiveFile('chapters/intro.tex');
    await state().deleteFolder('chapters');
    expect(state().folders).not.toContain('chapters');
    expect(state().activeFileId).toBe('main.tex');
    expect(currentPdfRootId()).toBe('main.tex');
  });
});

describe('importing', () => {
  it('puts images in the uploads folder under free names and other files at the root', async () => {
    expect(await state().importFiles(['/outside/photo.png', '/outside/notes.txt'])).toEqual(['fig/photo.png', 'notes.txt']);
    expect(await state().importFiles(['/outside/photo.png'])).toEqual(['fig/photo (1).png']);
    expect(await state().importFiles(['/outside/notes.txt'], 'chapters')).toEqual(['chapters/notes.txt']);
    expect(paths()).toEqual(expect.arrayContaining(['fig/photo.png', 'fig/photo (1).png', 'notes.txt', 'chapters/notes.txt']));
  });

  it('stops when another project was opened meanwhile', async () => {
    host.writeOnDisk('/home/ada/other', 'a.tex', 'a');
    const held = host.holdWrites();
    const importing = state().importFiles(['/outside/notes.txt', '/outside/photo.png']);
    await state().openProject('/home/ada/other');
    held.release();
    await expect(importing).rejects.toThrow(PROJECT_CHANGED);
    expect(disk()).toContain('notes.txt'); // the copy already made stays
  });

  it('does nothing while an agent turn holds the project', async () => {
    holdProjectLock('turn', true);
    expect(await state().importFiles(['/outside/notes.txt'])).toEqual([]);
    await state().createNewFile('x.tex', 'tex');
    expect(disk()).not.toContain('x.tex');
  });
});

describe('renaming the project', () => {
  it.each([
    ['', NAME_EMPTY],
    ['..', NAME_DOTS],
    ['a:b', NAME_BAD_CHARACTERS],
    ['thesis.', NAME_BAD_CHARACTERS],
    ['ok name', null],
  ])('%j → %s', (name, problem) => {
    expect(projectNameProblem(name)).toBe(problem);
  });

  it('splits roots at their last separator', () => {
    expect(splitProjectRoot('/home/ada/thesis/')).toEqual({ parent: '/home/ada', separator: '/', name: 'thesis' });
    expect(splitProjectRoot('/thesis')).toEqual({ parent: '/', separator: '/', name: 'thesis' });
    expect(splitProjectRoot('thesis')).toBeNull();
  });

  it('renames the folder, moves the recent entry to the top and reopens under the new path', async () => {
    let forgotten = 0;
    onForgetProjectPaths(() => void forgotten++);
    const renamed = () => host.callsOf('project_rename').length > 0;
    projectsStore().getState().addRecentProject('/home/ada/other');
    projectsStore().getState().addRecentProject(ROOT);
    await state().renameProject(' thesis-v2 ');
    expect(renamed()).toBe(true);
    expect(state().projectRoot).toBe('/home/ada/thesis-v2');
    expect(forgotten).toBe(1);
    expect(projectsStore().getState().recentProjects[0]?.path).toBe('/home/ada/thesis-v2');
    expect(projectsStore().getState().lastProjectFolder).toBe('/home/ada');
  });

  it('rejects without a project and reopens the old folder when the host refuses', async () => {
    state().setActiveFile('chapters/intro.tex');
    host.failNext('project_rename', 'Destination exists');
    await expect(state().renameProject('taken')).rejects.toBe('Destination exists');
    expect(state().projectRoot).toBe(ROOT);
    expect(state().initialized).toBe(true);
    expect(state().activeFileId).toBe('chapters/intro.tex');
    state().closeProject();
    await expect(state().renameProject('x')).rejects.toThrow(NO_PROJECT_OPEN);
  });
});
