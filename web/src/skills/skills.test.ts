import { beforeAll, describe, expect, it } from 'vitest';
import { loadLanguage, translate, type TranslationKey } from '@/i18n/translations';
import { categoryName } from './ScientificSkillsOnboarding';
import {
  appendLogLine,
  installProgress,
  installStatus,
  lineProgress,
  needsWaitingLine,
  PREPARING_LINE,
  shownCategories,
  shownCategory,
  totalSkills,
  type SkillCategory,
  type SkillInfo,
} from './skills';

beforeAll(() => loadLanguage('zh-CN'));

describe('install progress', () => {
  it('50 %, then 3 MiB, then "Download complete" read 40, 40, 60', () => {
    const lines = ['Download progress 50%', 'Downloaded 3 MiB', 'Download complete'];
    expect([1, 2, 3].map((n) => installProgress(lines.slice(0, n), false))).toEqual([40, 40, 60]);
  });

  it.each([
    ['Preparing installer...', 0],
    ['Checking directory permissions...', 5],
    ['Directory permissions OK', 10],
    ['Downloading skills...', 20],
    ['download progress   5%', 22],
    ['Download progress 100%', 60],
    ['Download progress 250%', 60],
    ['Downloaded 1 MiB', 21],
    ['Downloaded 40 MiB', 55],
    ['Download complete', 60],
    ['Copying skills...', 70],
    ['Copied 148 skills', 90],
    ['Cleanup complete', 95],
    ['Using proxy from https_proxy: http://***:***@proxy:3128/', null],
    ['Download attempt 1/3 (GitHub archive)', null],
    ['Progress Download progress 50%', null],
  ] as const)('%s gives %s', (line, value) => {
    expect(lineProgress(line)).toBe(value);
  });

  it('is 100 once complete and 0 before any line counts', () => {
    expect(installProgress(['Download progress 10%'], true)).toBe(100);
    expect(installProgress([], false)).toBe(0);
    expect(installProgress(['Download attempt 1/3 (GitHub archive)'], false)).toBe(0);
  });
});

describe('install log', () => {
  it('drops a line equal to the one before it', () => {
    expect(appendLogLine(['a', 'b'], 'b')).toEqual(['a', 'b']);
    expect(appendLogLine(['a', 'b'], 'a')).toEqual(['a', 'b', 'a']);
  });

  it('waits visibly only while nothing but the preparing line is there', () => {
    expect(needsWaitingLine([PREPARING_LINE], false)).toBe(true);
    expect(needsWaitingLine([PREPARING_LINE, 'Target directory: /h/.agents/skills'], false)).toBe(false);
    expect(needsWaitingLine([PREPARING_LINE], true)).toBe(false);
  });

  it('says done, error, the last line or starting', () => {
    expect(installStatus(['x'], true, false)).toEqual({ kind: 'done' });
    expect(installStatus(['x'], false, true)).toEqual({ kind: 'error' });
    expect(installStatus(['a', 'b'], false, false)).toEqual({ kind: 'line', text: 'b' });
    expect(installStatus([], false, false)).toEqual({ kind: 'starting' });
  });
});

describe('shown categories', () => {
  const catalogue: SkillCategory[] = [
    { id: 'bioinformatics', name: 'Bioinformatics & Genomics', icon: 'dna', skill_count: 2, skills: [{ name: 'Scanpy (scRNA-seq)', folder: 'scanpy' }, { name: 'gget', folder: 'gget' }] },
    { id: 'ml-ai', name: 'Machine Learning & AI', icon: 'brain', skill_count: 1, skills: [{ name: 'SHAP', folder: 'shap' }] },
  ];
  const info = (folder: string, name = folder): SkillInfo => ({ id: folder, name, domain: folder.split('-')[0], description: '', folder });

  it('adds the installed skills the catalogue does not know as their own category', () => {
    const shown = shownCategories(catalogue, [info('scanpy'), info('my-tool', 'My Tool')], 'Imported Skills');
    expect(shown.map((c) => c.id)).toEqual(['bioinformatics', 'ml-ai', 'imported']);
    expect(shown[2]).toEqual({ id: 'imported', name: 'Imported Skills', icon: 'settings', skill_count: 1, skills: [{ name: 'My Tool', folder: 'my-tool' }] });
    expect(totalSkills(shown)).toBe(4);
  });

  it('has no imported category when every installed skill is known, and falls back to the first', () => {
    const shown = shownCategories(catalogue, [info('shap')], 'Imported Skills');
    expect(shown.map((c) => c.id)).toEqual(['bioinformatics', 'ml-ai']);
    expect(shownCategory(shown, 'imported')?.id).toBe('bioinformatics');
    expect(shownCategory(shown, 'ml-ai')?.id).toBe('ml-ai');
    expect(shownCategory([], null)).toBeNull();
  });
});

describe('group names', () => {
  it('read in the page language, and an unknown group keeps its own name', () => {
    const zh = (key: TranslationKey) => translate('zh-CN', key);
    expect(categoryName({ id: 'data-analysis', name: 'Data Analysis & Visualization' }, zh)).toBe('数据分析与可视化');
    expect(categoryName({ id: 'ml-ai', name: 'Machine Learning & AI' }, zh)).toBe('机器学习与人工智能');
    expect(categoryName({ id: 'new-group', name: 'New Group' }, zh)).toBe('New Group');
  });
});
