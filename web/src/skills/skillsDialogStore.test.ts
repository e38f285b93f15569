import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost, type FakeHostOptions } from '@/test/fakeHost';
import { setNotifierForTests } from '@/lib/notify';
import { translate } from '@/i18n/translations';
import { createSkillsDialogStore, INSTALL_START_DELAY_MS, WAITING_AFTER_MS, type SkillsDialogStore } from './skillsDialogStore';
import { INSTALL_LOG_EVENT, installProgress, PREPARING_LINE, shownCategories, shownCategory, WAITING_LINE } from './skills';

const HOME = '/home/ada';
const GLOBAL = `${HOME}/.agents/skills`;
const REPOSITORY = {
  'skills/scanpy/SKILL.md': '# Scanpy\n\nSingle-cell analysis.\n',
  'skills/rdkit/SKILL.md': '# RDKit\n\nChemistry.\n',
};

let host: FakeHost;
let store: SkillsDialogStore;
let unmount: () => void;
let notices: Array<{ kind: string; title: string; description?: string }>;
const s = () => store.getState();

async function until(done: () => boolean) {
  for (let i = 0; i < 200 && !done(); i++) await new Promise((r) => setTimeout(r, 0));
  expect(done()).toBe(true);
}

function start(options: FakeHostOptions = {}) {
  host = createFakeHost({ home: HOME, ...options, skills: { home: HOME, repository: REPOSITORY, ...options.skills } });
  installFakeHost(host);
  store = createSkillsDialogStore((key, vars) => translate('en', key, vars));
  unmount = s().mount();
}

/** An install whose answer the test gives, with log lines emitted meanwhile. */
function heldInstall() {
  let answer: { resolve(v: unknown): void; reject(e: unknown): void } | null = null;
  const reply = () =>
    new Promise((resolve, reject) => {
      answer = { resolve, reject };
    });
  return {
    replies: { install_scientific_skills_global: reply },
    started: () => answer !== null,
    resolve: (v: unknown) => answer!.resolve(v),
    reject: (e: unknown) => answer!.reject(e),
  };
}

beforeEach(() => {
  notices = [];
  const record = (kind: string) => (title: string, o?: { description?: string }) => notices.push({ kind, title, description: o?.description });
  setNotifierForTests({ error: record('error'), warning: record('warning'), info: record('info'), success: record('success') });
});

afterEach(() => {
  unmount?.();
  vi.useRealTimers();
  installFakeHost(null);
  setNotifierForTests(null);
});

describe('opening the dialog', () => {
  it('loads the catalogue with its first category selected, the status and the installed skills', async () => {
    start({ disk: { [`${GLOBAL}/scanpy/SKILL.md`]: '# Scanpy\n', [`${GLOBAL}/mine/SKILL.md`]: '# Mine\n' } });
    await until(() => s().catalogue.length > 0 && s().status !== null);
    expect(s().catalogue).toHaveLength(16);
    expect(s().selectedCategoryId).toBe('bioinformatics');
    expect(s().status).toEqual({ installed: true, skill_count: 2, location: GLOBAL });
    expect(s().installed.map((i) => i.folder)).toEqual(['mine', 'scanpy']);
    expect(host.callsOf('check_skills_installed')[0]!.args).toEqual({ projectPath: null });
    expect(host.callsOf('list_installed_skills')[0]!.args).toEqual({ projectPath: null });
  });

  it('shows no status and no skills after a failed refresh, and an empty catalogue after a failed load', async () => {
    host = createFakeHost({ home: HOME });
    host.failNext('list_installed_skills', 'boom');
    host.failNext('get_skill_categories', 'no catalogue');
    installFakeHost(host);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    store = createSkillsDialogStore((key, vars) => translate('en', key, vars));
    unmount = s().mount();
    await until(() => errors.mock.calls.length > 0);
    await until(() => host.callsOf('list_installed_skills').length === 1);
    expect(s()).toMatchObject({ status: null, installed: [], catalogue: [], selectedCategoryId: null });
    errors.mockRestore();
  });

  it('appends log lines in order, drops a repeat of the last one, and hears nothing once closed', async () => {
    start();
    await until(() => host.callsOf('get_skill_categories').length === 1);
    await new Promise((r) => setTimeout(r, 0));
    for (const line of ['a', 'a', 'b', 'a']) host.emit(INSTALL_LOG_EVENT, line);
    expect(s().logLines).toEqual(['a', 'b', 'a']);
    unmount();
    host.emit(INSTALL_LOG_EVENT, 'late');
    expect(s().logLines).toEqual(['a', 'b', 'a']);
  });
});

describe('installing', () => {
  it('runs the installer, reads its log into the bar and refreshes to the installed skills', async () => {
    start();
    await until(() => s().catalogue.length > 0);
    const progress: number[] = [];
    const unsubscribe = store.subscribe((now) => progress.push(installProgress(now.logLines, now.complete)));
    await s().install();
    unsubscribe();
    expect(s()).toMatchObject({ complete: true, installing: false, error: null });
    expect(s().result).toEqual({ success: true, skills_installed: 2, target_dir: GLOBAL, message: `Successfully installed 2 skills to ${GLOBAL}` });
    expect(s().logLines[0]).toBe(PREPARING_LINE);
    expect(s().logLines.slice(-2)).toEqual(['Copied 2 skills', 'Cleanup complete']);
    // The bar only climbs, through the installer's steps, to 100 when complete.
    expect(progress).toEqual([...progress].sort((a, b) => a - b));
    expect(progress.at(-1)).toBe(100);
    expect(s().status).toEqual({ installed: true, skill_count: 2, location: GLOBAL });
    expect(s().installed.map((i) => i.name)).toEqual(['RDKit', 'Scanpy']);
  });

  it('50 %, then 3 MiB, then "Download complete" hold the bar at 40, 40, then lift it to 60', async () => {
    const held = heldInstall();
    start({ replies: held.replies });
    const installing = s().install();
    await until(held.started);
    const bar = () => installProgress(s().logLines, s().complete);
    const seen = ['Download progress 50%', 'Downloaded 3 MiB', 'Download complete'].map((line) => {
      host.emit(INSTALL_LOG_EVENT, line);
      return bar();
    });
    expect(seen).toEqual([40, 40, 60]);
    held.resolve({ success: true, skills_installed: 0, target_dir: GLOBAL, message: '' });
    await installing;
    expect(bar()).toBe(100);
  });

  it('says it is waiting when the installer stays silent for 2.5 s, and not when it spoke', async () => {
    vi.useFakeTimers();
    const held = heldInstall();
    start({ replies: held.replies });
    void s().install();
    expect(s().logLines).toEqual([PREPARING_LINE]);
    await vi.advanceTimersByTimeAsync(WAITING_AFTER_MS - 1);
    expect(s().logLines).toEqual([PREPARING_LINE]);
    await vi.advanceTimersByTimeAsync(1);
    expect(s().logLines).toEqual([PREPARING_LINE, WAITING_LINE]);
    held.resolve({ success: true, skills_installed: 0, target_dir: GLOBAL, message: '' });
    await vi.advanceTimersByTimeAsync(0);

    // A second run: a line arrives before the timer fires.
    void s().install();
    expect(s().logLines).toEqual([PREPARING_LINE]);
    await vi.advanceTimersByTimeAsync(INSTALL_START_DELAY_MS);
    host.emit(INSTALL_LOG_EVENT, 'Checking directory permissions...');
    await vi.advanceTimersByTimeAsync(WAITING_AFTER_MS);
    expect(s().logLines).toEqual([PREPARING_LINE, 'Checking directory permissions...']);
  });

  it('shows a failure as the last line and the error, and installs again on retry', async () => {
    start();
    const failure = 'Failed to download skills after 3 attempts. Last error: HTTP 503';
    host.failNext('install_scientific_skills_global', failure);
    await s().install();
    expect(s()).toMatchObject({ installing: false, complete: false, error: failure });
    expect(s().logLines.at(-1)).toBe(failure);

    await s().install();
    expect(s()).toMatchObject({ complete: true, error: null });
    expect(s().logLines).not.toContain(failure);
  });

  it('ignores an installation that ends after the dialog closed', async () => {
    const held = heldInstall();
    start({ replies: held.replies });
    await until(() => s().status !== null);
    const installing = s().install();
    await until(held.started);
    unmount();
    held.resolve({ success: true, skills_installed: 148, target_dir: GLOBAL, message: '' });
    await installing;
    expect(s()).toMatchObject({ complete: false, result: null, installing: true });
    expect(host.callsOf('check_skills_installed')).toHaveLength(1);
  });

  it('does not start the command when the dialog closes in its first moment', async () => {
    start();
    const installing = s().install();
    unmount();
    await installing;
    expect(host.callsOf('install_scientific_skills_global')).toHaveLength(0);
  });
});

describe('importing, reading and deleting', () => {
  const disk = {
    '/work/mine/SKILL.md': '# My Tool\n\nDoes my things.\n',
    '/work/two/a/SKILL.md': '# Alpha\n',
    '/work/two/b/SKILL.md': '# Beta\n',
    '/work/known/scanpy/SKILL.md': '# Scanpy\n',
  };

  it('imports a folder, selects the imported category and names the skill', async () => {
    start({ disk, replies: { 'dialog.open': () => '/work/mine' } });
    await until(() => s().catalogue.length > 0);
    await s().importSkill();
    expect(host.callsOf('dialog.open')[0]!.args).toMatchObject({ directory: true, multiple: false, title: 'Import Agent Skill Folder' });
    expect(notices).toEqual([{ kind: 'success', title: 'Skill imported', description: 'My Tool' }]);
    expect(s()).toMatchObject({ importing: false, selectedCategoryId: 'imported' });
    const shown = shownCategories(s().catalogue, s().installed, 'Imported Skills');
    expect(shownCategory(shown, s().selectedCategoryId)).toMatchObject({ id: 'imported', skill_count: 1, skills: [{ name: 'My Tool', folder: 'mine' }] });
  });

  it('counts several imported skills, and does nothing when the folder dialog is cancelled', async () => {
    let answer: string | null = null;
    start({ disk, replies: { 'dialog.open': () => answer } });
    await s().importSkill();
    expect(host.callsOf('import_skill_from_folder')).toHaveLength(0);
    expect(s().importing).toBe(false);
    answer = '/work/two';
    await s().importSkill();
    expect(notices).toEqual([{ kind: 'success', title: 'Skill imported', description: '2 skills imported' }]);
  });

  it('a catalogue skill imported makes no imported category but counts as installed', async () => {
    start({ disk, replies: { 'dialog.open': () => '/work/known' } });
    await until(() => s().catalogue.length > 0);
    await s().importSkill();
    const shown = shownCategories(s().catalogue, s().installed, 'Imported Skills');
    expect(shown.map((c) => c.id)).not.toContain('imported');
    expect(shownCategory(shown, s().selectedCategoryId)?.id).toBe('bioinformatics');
    expect(s().status).toMatchObject({ installed: true, skill_count: 1 });
  });

  it('reports a refused import', async () => {
    start({ disk, replies: { 'dialog.open': () => '/work/nothing-here' } });
    await s().importSkill();
    expect(notices).toEqual([{ kind: 'error', title: 'Failed to import skill', description: 'Selected path is not a folder' }]);
  });

  it('deletes the last imported skill, and its category goes', async () => {
    start({ disk: { [`${GLOBAL}/mine/SKILL.md`]: '# My Tool\n' } });
    await until(() => s().installed.length === 1 && s().catalogue.length > 0);
    s().selectCategory('imported');
    s().requestDelete({ name: 'My Tool', folder: 'mine' });
    const deleting = s().confirmDelete();
    expect(s().deletingFolder).toBe('mine');
    s().cancelDelete(); // refused while it runs
    expect(s().deleteRequest).not.toBeNull();
    await deleting;
    expect(notices).toEqual([{ kind: 'success', title: 'Skill deleted', description: 'My Tool' }]);
    expect(s()).toMatchObject({ deleteRequest: null, deletingFolder: null, installed: [] });
    const shown = shownCategories(s().catalogue, s().installed, 'Imported Skills');
    expect(shownCategory(shown, s().selectedCategoryId)?.id).toBe('bioinformatics');
  });

  it('keeps the confirmation open after a failed delete', async () => {
    start();
    s().requestDelete({ name: 'Gone', folder: 'gone' });
    await s().confirmDelete();
    expect(notices).toEqual([{ kind: 'error', title: 'Failed to delete skill', description: 'No global skills directory found' }]);
    expect(s()).toMatchObject({ deleteRequest: { folder: 'gone' }, deletingFolder: null });
  });

  it('opens a skill, closes it on a second click, and shows why one cannot be read', async () => {
    start({ disk: { [`${GLOBAL}/mine/SKILL.md`]: '# My Tool\n' } });
    await s().toggleSkill({ name: 'My Tool', folder: 'mine' });
    expect(s()).toMatchObject({ openSkill: { folder: 'mine' }, content: '# My Tool\n', contentLoading: false, contentError: null });
    expect(host.callsOf('get_skill_content')[0]!.args).toEqual({ skillFolder: 'mine', projectPath: null });
    await s().toggleSkill({ name: 'My Tool', folder: 'mine' });
    expect(s()).toMatchObject({ openSkill: null, content: null });

    await s().toggleSkill({ name: 'Nowhere', folder: 'nowhere' });
    expect(s().content).toBeNull();
    expect(s().contentError).toMatch(/^Skill 'nowhere' not found\. Last error: /);
  });

  it('drops the content of a skill whose category was left before it came', async () => {
    let release: (text: string) => void = () => undefined;
    start({ replies: { get_skill_content: () => new Promise((resolve) => (release = resolve)) } });
    await until(() => s().catalogue.length > 0);
    const opening = s().toggleSkill({ name: 'Scanpy', folder: 'scanpy' });
    expect(s().contentLoading).toBe(true);
    s().selectCategory('cheminformatics');
    release('# Scanpy\n');
    await opening;
    expect(s()).toMatchObject({ selectedCategoryId: 'cheminformatics', openSkill: null, content: null, contentLoading: false });
  });
});

describe('uninstalling', () => {
  it('removes every skill, says so and closes the confirmation', async () => {
    start({ disk: { [`${GLOBAL}/mine/SKILL.md`]: '# My Tool\n' } });
    await until(() => s().status?.installed === true);
    s().setUninstallConfirmOpen(true);
    const uninstalling = s().uninstall();
    expect(s().uninstalling).toBe(true);
    s().setUninstallConfirmOpen(false); // cannot be dismissed meanwhile
    expect(s().uninstallConfirmOpen).toBe(true);
    await uninstalling;
    expect(s()).toMatchObject({ uninstalling: false, uninstallConfirmOpen: false, installed: [] });
    expect(s().status).toMatchObject({ installed: false, skill_count: 0 });
    expect(notices).toEqual([{ kind: 'success', title: 'All skills uninstalled', description: undefined }]);
    expect(host.callsOf('uninstall_scientific_skills')[0]!.args).toEqual({ projectPath: null });
  });

  it('shows a failure in the notification', async () => {
    start();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    host.failNext('uninstall_scientific_skills', 'Permission denied');
    await s().uninstall();
    errors.mockRestore();
    expect(notices).toEqual([{ kind: 'error', title: 'Failed to uninstall: Permission denied', description: undefined }]);
    expect(s().uninstalling).toBe(false);
  });
});
