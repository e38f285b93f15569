import { describe, expect, it } from 'vitest';
import { collectUrls, continueMarkdownList, ENGLISH_ACTIVITY, safeLinkTarget, summarizeActivity } from './activity';

describe('activity summaries', () => {
  it.each([
    ['webSearch', { action: { type: 'openPage', url: 'https://a.org/x' } }, 'Visited page', ['https://a.org/x']],
    ['webSearch', { action: { type: 'find_in_page', pattern: 'lemma' } }, 'Find in page: lemma', []],
    ['webSearch', { action: { queries: ['a', 'b'] }, results: 'see https://b.org/p, and more' }, 'Search: a; b', ['https://b.org/p']],
    ['webSearch', { query: 'solo' }, 'Search: solo', []],
    ['webSearch', {}, 'Web search', []],
    ['commandExecution', { command: 'latexmk', exitCode: 2 }, 'Command: latexmk (exit 2)', []],
    ['commandExecution', { command: 'ls', exitCode: 0 }, 'Command: ls', []],
    ['fileChange', { changes: [{ path: 'a.tex' }, { path: '' }, { path: 'b.bib' }] }, 'File changes: a.tex, b.bib', []],
    ['fileChange', { changes: [] }, 'File changes: updated project files', []],
    [
      'fileChange',
      { changes: [{ path: '/home/ada/.local/share/lumora/proposals/0f8fad5b-d9cb-469f-a165-70867728950e/files/sections/intro.tex' }] },
      'File changes: sections/intro.tex',
      [],
    ],
    ['commandExecution', { command: "sed -n 1p '/d/proposals/0F8FAD5B-D9CB-469F-A165-70867728950E/files/main.tex'", exitCode: 0 }, "Command: sed -n 1p 'main.tex'", []],
    ['imageView', { path: '/d/proposals/0f8fad5b-d9cb-469f-a165-70867728950e/files/fig/a.png' }, 'Viewed image: fig/a.png', []],
    ['mcpToolCall', { tool: 'search', arguments: { q: { deep: 1 } }, error: { message: 'quota' } }, 'search: {"deep":1}: quota', []],
    ['dynamicToolCall', { result: ['https://c.org/', 'javascript:alert(1)'] }, 'Tool', ['https://c.org/']],
    ['imageView', { path: 'fig.png' }, 'Viewed image: fig.png', []],
    // A repair reads the texts it repairs from its notes folder: named by the project path they copy.
    [
      'commandExecution',
      { command: 'diff -u .dazazuridur/repair-intent/before/main.tex /d/proposals/0f8fad5b-d9cb-469f-a165-70867728950e/files/.dazazuridur/repair-intent/after/main.tex' },
      'Command: diff -u main.tex (before the agent’s changes) main.tex (as the agent’s changes meant it)',
      [],
    ],
    ['commandExecution', { command: "ls './.dazazuridur/repair-intent'" }, "Command: ls '(the agent’s notes for the repair)'", []],
    ['fileChange', { changes: [{ path: '.dazazuridur/repair-intent/after/sec/a.tex' }] }, 'File changes: sec/a.tex (as the agent’s changes meant it)', []],
    ['contextCompaction', {}, 'Conversation context compacted', []],
    ['someNewThing', {}, 'some New Thing', []],
  ])('%s %j', (type, item, summary, urls) => {
    expect(summarizeActivity(type, item, 'first line\nsecond')).toEqual({ summary, urls });
  });

  it('reads in the page language when given its words', () => {
    const words = { ...ENGLISH_ACTIVITY, fileChanges: '文件更改：', command: '命令：', exit: '退出码' };
    expect(summarizeActivity('fileChange', { changes: [{ path: 'a.tex' }] }, '', words).summary).toBe('文件更改：a.tex');
    expect(summarizeActivity('commandExecution', { command: 'make', exitCode: 1 }, '', words).summary).toBe('命令：make (退出码 1)');
    const notes = { ...words, notesBefore: '（修改前）' };
    expect(summarizeActivity('commandExecution', { command: 'cat .dazazuridur/repair-intent/before/a.tex' }, '', notes).summary).toBe('命令：cat a.tex （修改前）');
  });

  it('collects each web address once, trimming trailing punctuation in text and stopping at brackets', () => {
    // A string that is one address as a whole is taken whole.
    expect(collectUrls('x https://a.org/p. y (https://b.org/q) <https://a.org/p>', { k: ['https://a.org/p;'] }, 'ftp://no')).toEqual([
      'https://a.org/p',
      'https://b.org/q',
      'https://a.org/p;',
    ]);
  });

  it('keeps only web and mail links', () => {
    expect(['https://a.org', 'http://a.org', 'mailto:a@b.org', 'javascript:alert(1)', 'file:///etc/passwd', 'data:text/html,x', 'relative'].map(safeLinkTarget)).toEqual([
      'https://a.org',
      'http://a.org',
      'mailto:a@b.org',
      '',
      '',
      '',
      '',
    ]);
  });
});

describe('list continuation', () => {
  const at = (text: string) => {
    const caret = text.indexOf('|');
    const value = text.replace('|', '');
    const edit = continueMarkdownList(value, caret, caret);
    return edit && value.slice(0, edit.from) + edit.insert + '|' + value.slice(edit.to);
  };
  it.each([
    ['- one|', '- one\n- |'],
    ['  * two|', '  * two\n  * |'],
    ['3) three|', '3) three\n4) |'],
    ['9. nine|', '9. nine\n10. |'],
    ['- |', '|'],
    ['-| one', null],
    ['plain|', null],
    ['```\n- in code|', null],
    ['```\ncode\n```\n- after|', '```\ncode\n```\n- after\n- |'],
    ['~~~~\n~~~\n- still code|', null],
  ])('%j', (input, expected) => {
    expect(at(input)).toBe(expected);
  });
  it('does nothing with a selection', () => {
    expect(continueMarkdownList('- a', 1, 2)).toBeNull();
  });
});
