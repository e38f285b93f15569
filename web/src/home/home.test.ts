import { describe, expect, it } from 'vitest';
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
