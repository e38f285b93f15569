import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { createMemoryStorage, setStorageForTests } from '@/lib/storage';
import { en as enTable } from './en';
import { zhCN } from './zh-CN';
import { detectLanguage, initialLanguage, loadLanguage, placeholdersOf, translate } from './translations';
import { visibleTexts } from './visibleText';

const translations = { en: enTable, 'zh-CN': zhCN };

beforeAll(() => loadLanguage('zh-CN'));
afterEach(() => setStorageForTests(null));

describe('the Chinese table', () => {
  it('is loaded once, when first asked for; until then the texts are English', async () => {
    vi.resetModules();
    const fresh = await import('./translations');
    expect(fresh.hasLanguage('zh-CN')).toBe(false);
    expect(fresh.translate('zh-CN', 'picker.allProjects')).toBe('All Projects');
    const [first, second] = [fresh.loadLanguage('zh-CN'), fresh.loadLanguage('zh-CN')];
    expect(await first).toBe(await second);
    expect(fresh.hasLanguage('zh-CN')).toBe(true);
    expect(fresh.translate('zh-CN', 'picker.allProjects')).toBe('所有项目');
    expect(fresh.hasLanguage('en')).toBe(true);
  });
});

describe('translation tables', () => {
  const en = Object.keys(translations.en);
  const zh = Object.keys(translations['zh-CN']);

  it('hold the same keys in the same order: the 620 of the table, then the added ones', () => {
    expect(en.indexOf('templates.backToPreview')).toBe(619);
    expect(zh).toEqual(en);
    expect(new Set(en).size).toBe(en.length);
  });

  it('use distinct Chinese words for Setup and Settings', () => {
    const zhTable = translations['zh-CN'];
    expect(zhTable['picker.settings']).toBe('设置');
    for (const setup of ['picker.setup', 'env.setup'] as const) expect(zhTable[setup]).not.toBe(zhTable['picker.settings']);
  });

  it('quote with one style per language: straight in English, typographic in Chinese', () => {
    const straight = Object.entries(translations['zh-CN']).filter(([, text]) => text.includes('"'));
    expect(straight).toEqual([]);
    expect(translate('zh-CN', 'picker.removeProjectDesc', { name: 'thesis' })).toBe('从“所有项目”中移除“thesis”？项目文件仍会保留在磁盘上。');
    expect(translate('en', 'picker.removeProjectDesc', { name: 'thesis' })).toBe(
      'Remove "thesis" from All Projects? The project files will stay on disk.',
    );
  });

  it('carry the same placeholders in both languages', () => {
    const mismatched = en.filter(
      (k) => placeholdersOf(translations.en[k as keyof typeof translations.en]).join() !== placeholdersOf(translations['zh-CN'][k as keyof typeof translations.en]).join(),
    );
    expect(mismatched).toEqual([]);
  });

  it('have no empty text', () => {
    for (const lang of ['en', 'zh-CN'] as const) {
      expect(Object.entries(translations[lang]).filter(([, v]) => !v.trim())).toEqual([]);
    }
  });

  it('name the product Lumora and speak of Linux, not the Mac', () => {
    const all = [...Object.values(translations.en), ...Object.values(translations['zh-CN'])].join('\n');
    expect(all).not.toMatch(/⌘|Cmd\+|this Mac|MacTeX|Homebrew/);
  });

  // The remote sync service keeps its own name; nothing else may borrow it,
  // and none of its texts may call it by the product's name.
  it('name the sync service Scrivora in its own texts only', () => {
    const isSyncText = (key: string) => /^(sync\.|picker\.scrivora|picker\.importScrivora)/.test(key);
    for (const lang of ['en', 'zh-CN'] as const) {
      const entries = Object.entries(translations[lang]);
      expect(entries.filter(([k, v]) => !isSyncText(k) && /Scrivora/.test(v)).map(([k]) => k)).toEqual([]);
      expect(entries.filter(([k, v]) => isSyncText(k) && /Lumora/.test(v)).map(([k]) => k)).toEqual([]);
    }
    expect(translations.en['picker.scrivoraPanel']).toBe('Scrivora connection');
    expect(translations.en['sync.syncToServer']).toBe('Sync to Scrivora');
  });

  it('uses a lower-camel area and name for every key', () => {
    for (const key of en) expect(key).toMatch(/^[a-z][a-zA-Z]*\.[a-z][a-zA-Z]*(\.[a-z][a-zA-Z]*)?$/);
  });
});

describe('translate', () => {
  it('replaces placeholders in the order of the members', () => {
    expect(translate('en', 'review.changedFiles', { count: 1 })).toBe('1 changed file');
    expect(translate('en', 'review.changedFiles', { count: 2 })).toBe('2 changed files');
    expect(translate('en', 'review.unresolvedProposals', { count: 1 })).toBe('1 unresolved proposal');
    expect(translate('en', 'sync.projectCount', { count: 1 })).toBe('1 project');
    expect(translate('zh-CN', 'review.changedFiles', { count: 1 })).toBe(translate('zh-CN', 'review.changedFiles', { count: '1' }));
    expect(translate('en', 'sync.packing', { done: 3, total: 10 })).toBe('Packing 3/10 files…');
    expect(translate('en', 'sync.packing', { done: 3 })).toBe('Packing 3/{total} files…');
    expect(translate('en', 'sync.packing', { done: 3, total: 10, other: 'x' })).toBe('Packing 3/10 files…');
    expect(translate('en', 'sync.packing', { done: '{total}', total: 7 })).toBe('Packing 7/7 files…');
  });

  it('reads the Chinese table', () => {
    expect(translate('zh-CN', 'picker.allProjects')).toBe('所有项目');
  });
});

describe('choosing the language', () => {
  it.each([
    ['zh-TW', 'zh-CN'],
    ['ZH-hk', 'zh-CN'],
    ['en-GB', 'en'],
    ['fr', 'en'],
    ['', 'en'],
    [null, 'en'],
  ] as const)('web view language %s gives %s', (nav, lang) => {
    expect(detectLanguage(nav)).toBe(lang);
  });

  it.each([
    ['en', 'zh-TW', 'en'],
    ['zh-CN', 'en-US', 'zh-CN'],
    ['EN', 'zh-TW', 'zh-CN'],
    ['zh', 'en-US', 'en'],
    ['zh-TW', 'en-US', 'en'],
  ] as const)('a stored %s with web view %s gives %s', (stored, nav, lang) => {
    setStorageForTests(createMemoryStorage({ 'codex-lumora-language': stored }));
    expect(initialLanguage(nav)).toBe(lang);
  });
});

// Texts that stay English by design. The crash screen sits outside the
// translation provider; the debug panel and page are for supporters and quote
// their texts in English; the card's alternative text ends in " preview", the
// version line reads the product name, " v" and the version, and the search
// field's key hint names the keys.
const FIXED_TEXTS: Record<string, readonly string[] | 'every text'> = {
  'components/AboutDialog.tsx': ['Lumora v'],
  'App.tsx': ['Try again', 'Reload', 'Debug Panel', 'Close (Ctrl+Shift+D)', 'Loading...'],
  'debug/DebugPage.tsx': 'every text',
  'editor/EditorToolbar.tsx': ['VIM', 'px'],
  'home/ProjectCard.tsx': ['preview'],
  'home/HomeHeader.tsx': ['Ctrl K'],
  'home/HomeSidebar.tsx': ['v'],
  'pdf/PdfPaneStates.tsx': ['Esc', 'Ctrl+X'],
  'pdf/PdfToolbar.tsx': ['Ctrl+X', '(Ctrl+X)'],
  // Keys are named as the keyboard shows them.
  'editor/EditorPane.tsx': ['Ctrl+X', 'Ctrl+C', 'Ctrl+A'],
  'workspace/ProjectSidebar.tsx': ['Lumora v'],
  // A path placeholder.
  'chat/AgentSetupPanel.tsx': ['/path/to/codex'],
  // The visual report's counter and its box labels read the same in every language.
  'review/VisualReportControls.tsx': ['changes', 'Change'],
};

const sourceRoot = fileURLToPath(new URL('..', import.meta.url));

function pageSources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'test' || name === 'i18n' || name === 'examples' ? [] : pageSources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

describe('visible texts', () => {
  it('come from the translation tables, apart from the fixed English ones', () => {
    const hardCoded = pageSources(sourceRoot).flatMap((path) => {
      const file = relative(sourceRoot, path);
      const fixed = FIXED_TEXTS[file];
      if (fixed === 'every text') return [];
      return visibleTexts(file, readFileSync(path, 'utf8'))
        .filter((found) => !fixed?.includes(found.text))
        .map((found) => `${found.file}:${found.line} ${JSON.stringify(found.text)}`);
    });
    expect(hardCoded).toEqual([]);
  }, 60_000); // parses every page source: slow on a loaded machine

  it('are found in text, visible attributes and notifications, not in keys or comparisons', () => {
    const source = `
      export function Card({ name, shown }: { name: string; shown: boolean }) {
        notify.error('Could not open', { description: \`\${name} is gone\` });
        notify.info(t('picker.ready'));
        return (
          <div title={shown ? 'Shown' : t('picker.setup')} data-testid="card-title" className="x">
            Open {name}
            <button aria-label={\`Remove \${name}\`} onClick={() => shown === 'yes' && go('away')} />
            <img alt={name + ' preview'} src="./icon-192.png" />
            {shown && 'Loaded'}
            {shown === 'visible' ? <b>{t('picker.new')}</b> : null}
            <Tooltip content="Hint" side="top" />
            {'   '}
          </div>
        );
      }`;
    expect(visibleTexts('card.tsx', source).map((found) => found.text)).toEqual([
      'Could not open',
      'is gone',
      'Shown',
      'Open',
      'Remove',
      'preview',
      'Loaded',
      'Hint',
    ]);
  });
});
