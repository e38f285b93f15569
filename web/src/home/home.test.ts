import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeHost, installFakeHost } from '@/test/fakeHost';
import { translate } from '@/i18n/translations';
import { openImportedProject } from './opening';
import { previewLines } from './previews';
import { filterProjects } from './filter';
import type { RecentProject } from '@/stores/projects';

describe('text preview', () => {
  it('keeps a 70-character line whole and cuts a 71-character one to 67 and "..."', () => {
    const seventy = 'a'.repeat(70);
    const seventyOne = 'b'.repeat(71);
    expect(previewLines(`${seventy}\r\n${seventyOne}`)).toEqual([seventy, `${'b'.repeat(67)}...`]);
  });

  it('trims, drops empty lines and keeps the first 12', () => {
    const text = ['', '  one  ', '\t', ...Array.from({ length: 20 }, (_, i) => `l${i}`)].join('\n');
    const lines = previewLines(text);
    expect(lines).toHaveLength(12);
    expect(lines[0]).toBe('one');
    expect(lines[11]).toBe('l10');
  });
});

describe('project grid filter', () => {
  const p = (path: string, folderId: string | null = null): RecentProject => ({ path, name: path.split('/').pop()!, lastOpened: 0, folderId });
  const list = [p('/home/a/Thesis', 'f1'), p('/home/a/notes/paper'), p('/work/grant', 'f2')];

  it.each([
    [null, '', ['/home/a/Thesis', '/home/a/notes/paper', '/work/grant']],
    ['unfiled', '', ['/home/a/notes/paper']],
    ['f1', '', ['/home/a/Thesis']],
    [null, 'NOTES', ['/home/a/notes/paper']],
    [null, '  thesis ', ['/home/a/Thesis']],
    ['unfiled', 'thesis', []],
  ] as const)('view %s, search %j', (view, search, paths) => {
    expect(filterProjects(list, view, search).map((x) => x.path)).toEqual(paths);
  });
});

describe('opening an imported project', () => {
  afterEach(() => installFakeHost(null));

  it('says a failure in the home screen words and throws nothing', async () => {
    installFakeHost(createFakeHost({ projects: {} }));
    const notices: { title: string; description?: string }[] = [];
    const note = (title: string, o?: { description?: string }) => void notices.push({ title, description: o?.description });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await openImportedProject('/home/ada/Documents/Lumora/Gone', (k, v) => translate('en', k, v), {
      error: note,
      warning: note,
      info: note,
      success: note,
    });
    warn.mockRestore();
    expect(notices).toHaveLength(1);
    expect(notices[0]!.title).toBe('Failed to open imported project');
    expect(notices[0]!.description).toBeTruthy();
  });
});
