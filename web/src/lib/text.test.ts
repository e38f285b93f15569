import { describe, expect, it, vi } from 'vitest';
import { detectTexEngine } from '@/pdf/latexApi';
import { resolveRootFile, type ProjectFile } from '@/stores/documentLogic';
import { firstLines } from './text';

describe('first lines', () => {
  it.each([
    ['a\nb\nc', 2, ['a', 'b']],
    ['a\n', 5, ['a', '']],
    ['', 3, ['']],
    ['a\nb', 9, ['a', 'b']],
  ])('%j, %i lines', (text, count, lines) => expect(firstLines(text, count)).toEqual(lines));
});

// Asked at every render of the PDF pane and every lint: a 20,000-line file must not be split whole.
describe('the head of a long file', () => {
  const long = `% !TEX program = xelatex\n\\documentclass{article}\n${'A line of the body.\n'.repeat(20000)}`;
  const file = { id: 'long.tex', name: 'long.tex', relativePath: 'long.tex', type: 'tex', content: long } as ProjectFile;
  it.each([
    ['the root of a file', () => resolveRootFile('long.tex', [file]), 'long.tex'],
    ['the engine a file asks for', () => detectTexEngine(long), 'xelatex'],
  ])('%s is read without splitting the whole text', (_name, read, expected) => {
    const split = vi.spyOn(String.prototype, 'split');
    try {
      expect(read()).toBe(expected);
      expect(split.mock.contexts.filter((text) => String(text).length > 10_000)).toEqual([]);
    } finally {
      split.mockRestore();
    }
  });
});
