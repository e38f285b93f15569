import { beforeEach, describe, expect, it } from 'vitest';
import { createMemoryStorage, setStorageForTests } from '@/lib/storage';
import { createProjectsStore, FOLDER_GONE, FOLDER_NAME_EMPTY, FOLDER_NAME_TAKEN, samePath } from './projects';

const KEY = 'codex-lumora-projects';
let mem: ReturnType<typeof createMemoryStorage>;
let clock: number;
let store: ReturnType<typeof createProjectsStore>;

beforeEach(() => {
  mem = createMemoryStorage();
  setStorageForTests(mem);
  clock = 1000;
  store = createProjectsStore(() => clock++);
});

describe('paths', () => {
  it.each([
    ['/home/a/Paper/', '/home/a/Paper', true],
    ['/home/a/Paper\\', '/home/a/Paper', true],
    ['/home/a/Paper', '/home/a/paper', false],
  ])('%s and %s are the same project: %s', (a, b, same) => {
    expect(samePath(a, b)).toBe(same);
  });

  it('one entry per path, newest first, trailing separators removed', () => {
    const s = () => store.getState();
    s().addRecentProject('/home/a/Paper/');
    s().addRecentProject('/home/a/other');
    s().addRecentProject('/home/a/Paper');
    expect(s().recentProjects.map((p) => [p.path, p.name])).toEqual([
      ['/home/a/Paper', 'Paper'],
      ['/home/a/other', 'other'],
    ]);
  });

  it('keeps folders that differ only in case apart (Linux paths are case-sensitive)', () => {
    store.getState().addRecentProject('/home/a/Paper');
    store.getState().addRecentProject('/home/a/paper');
    expect(store.getState().recentProjects).toHaveLength(2);
  });
});

describe('folders', () => {
  it('refuses empty and clashing names (names compare without case)', () => {
    const s = store.getState();
    s.createFolder('thesis');
    expect(() => s.createFolder('   ')).toThrow(FOLDER_NAME_EMPTY);
    expect(() => store.getState().createFolder(' Thesis ')).toThrow(FOLDER_NAME_TAKEN);
  });

  it('renames a folder to another case of its own name', () => {
    const id = store.getState().createFolder('Thesis');
    store.getState().renameFolder(id, 'THESIS');
    expect(store.getState().folders).toEqual([{ id, name: 'THESIS' }]);
  });

  it('removing the viewed folder unfiles its projects and views "unfiled"', () => {
    const s = () => store.getState();
    const id = s().createFolder('Work');
    s().setFolderView(id);
    s().addRecentProject('/p/one');
    expect(s().recentProjects[0]!.folderId).toBe(id);
    s().removeFolder(id);
    expect(s().folderView).toBe('unfiled');
    expect(s().recentProjects[0]!.folderId).toBeNull();
    expect(s().recentProjects).toHaveLength(1);
  });

  it('moving into a folder removed meanwhile throws', () => {
    const s = () => store.getState();
    s().addRecentProject('/p/one');
    const id = s().createFolder('Gone');
    s().removeFolder(id);
    expect(() => s().moveProject('/p/one', id)).toThrow(FOLDER_GONE);
  });

  it('files a new project in the viewed folder, not under "unfiled" or all projects; reopening keeps the folder', () => {
    const s = () => store.getState();
    s().setFolderView('unfiled');
    s().addRecentProject('/p/a');
    expect(s().recentProjects[0]!.folderId).toBeNull();
    const id = s().createFolder('F');
    s().moveProject('/p/a', id);
    s().setFolderView(null);
    s().addRecentProject('/p/a');
    expect(s().recentProjects[0]!.folderId).toBe(id);
  });

  it('a renamed project folder moves to the top under its new path, keeping its folder', () => {
    const s = () => store.getState();
    const id = s().createFolder('F');
    s().addRecentProject('/p/old');
    s().moveProject('/p/old', id);
    s().addRecentProject('/p/other');
    s().renameRecentProject('/p/old', '/p/new');
    expect(s().recentProjects.map((p) => [p.path, p.folderId])).toEqual([
      ['/p/new', id],
      ['/p/other', null],
    ]);
  });
});

describe('projects found in the default folders', () => {
  const paths = () => store.getState().recentProjects.map((p) => p.path);

  it('adds the new ones (newest first, as found) and leaves the listed ones where they are', () => {
    store.getState().addRecentProject('/docs/Lumora/old');
    store.getState().addDiscoveredProjects(['/docs/Lumora/newest', '/docs/Lumora/old', '/docs/Lumora/newer']);
    expect(paths()).toEqual(['/docs/Lumora/newest', '/docs/Lumora/newer', '/docs/Lumora/old']);
  });

  it('keeps a project the user removed out, until it is opened again; one that failed to open may come back', () => {
    store.getState().addDiscoveredProjects(['/docs/Lumora/a', '/docs/Lumora/b']);
    store.getState().removeRecentProject('/docs/Lumora/a', true);
    store.getState().removeRecentProject('/docs/Lumora/b');
    store.getState().addDiscoveredProjects(['/docs/Lumora/a', '/docs/Lumora/b']);
    expect(paths()).toEqual(['/docs/Lumora/b']);
    // Removed across a restart too.
    const again = createProjectsStore(() => clock++);
    again.getState().addDiscoveredProjects(['/docs/Lumora/a/']);
    expect(again.getState().recentProjects.map((p) => p.path)).toEqual(['/docs/Lumora/b']);
    again.getState().addRecentProject('/docs/Lumora/a');
    again.getState().removeRecentProject('/docs/Lumora/a');
    again.getState().addDiscoveredProjects(['/docs/Lumora/a']);
    expect(again.getState().recentProjects.map((p) => p.path)).toEqual(['/docs/Lumora/a', '/docs/Lumora/b']);
  });
});

describe('persistence', () => {
  it('writes all five fields with version 0 and reads them back', () => {
    store.getState().addRecentProject('/p/a');
    store.getState().setLastProjectFolder('/p');
    const saved = JSON.parse(mem.getItem(KEY)!);
    expect(saved.version).toBe(0);
    expect(Object.keys(saved.state).sort()).toEqual(['folderView', 'folders', 'lastProjectFolder', 'recentProjects', 'removedProjects']);
    const again = createProjectsStore();
    expect(again.getState().recentProjects.map((p) => p.path)).toEqual(['/p/a']);
    expect(again.getState().lastProjectFolder).toBe('/p');
  });

  it('adopts the legacy projects key', () => {
    const legacy = JSON.stringify({ state: { recentProjects: [{ path: '/x', name: 'x', lastOpened: 1 }] }, version: 0 });
    setStorageForTests(createMemoryStorage({ 'legacy-lumora-projects': legacy }));
    expect(createProjectsStore().getState().recentProjects.map((p) => p.path)).toEqual(['/x']);
  });

  it('unreadable data leaves the defaults', () => {
    setStorageForTests(createMemoryStorage({ [KEY]: 'not json' }));
    expect(createProjectsStore().getState().recentProjects).toEqual([]);
  });
});
