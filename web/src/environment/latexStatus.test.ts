import { describe, expect, it } from 'vitest';
import type { TexStatus } from '@/pdf/latexApi';
import { latexCardState } from './latexStatus';

const tex = (engines: TexStatus['engines']): TexStatus => ({ available: engines.length > 0, engines, version: 'TeX Live 2022/Debian' });

describe('latexCardState', () => {
  it.each([
    ['a check still running', true, tex(['pdflatex']), null, 'checking'],
    ['a failed check', false, null, 'timed out', 'failed'],
    ['a failure wins over an older result', false, tex(['pdflatex']), 'timed out', 'failed'],
    ['pdflatex found', false, tex(['pdflatex', 'xelatex']), null, 'installed'],
    ['only xelatex and lualatex', false, tex(['xelatex', 'lualatex']), null, 'missing'],
    ['no TeX at all', false, tex([]), null, 'missing'],
  ] as const)('%s', (_name, checking, result, error, expected) => {
    expect(latexCardState(checking, result, error)).toBe(expected);
  });
});
