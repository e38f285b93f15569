import { describe, expect, it } from 'vitest';
import { lineOffset, parseOutline, stripComment, toRoman } from './outline';

const numbers = (text: string) => parseOutline(text).map((e) => [e.number, e.title]);

describe('document outline', () => {
  it('numbers chapters, sections and subsections, with starred entries unnumbered', () => {
    const text = ['\\section{Before}', '\\chapter{A}', '\\section{S}', '\\subsection{T}', '\\chapter{B}', '\\section*{Star}', '\\section{Next}'].join('\n');
    expect(numbers(text)).toEqual([
      ['0.1', 'Before'], ['1', 'A'], ['1.1', 'S'], ['1.1.1', 'T'], ['2', 'B'], [null, 'Star'], ['2.1', 'Next'],
    ]);
  });

  it('numbers from sections without chapters; a part is Roman and resets nothing', () => {
    expect(numbers('\\section{One}\n\\subsection{Sub}\n\\part{P}\n\\section{Two}')).toEqual([
      ['1', 'One'], ['1.1', 'Sub'], ['I', 'P'], ['2', 'Two'],
    ]);
  });

  it.each([
    ['a nested brace group is cut at its first closing brace', '\\section{A {b} c}', [['1', 'A {b']]],
    ['a title continuing on the next line is not listed', '\\section{A\nb}', []],
    ['a commented-out section is not listed', '% \\section{Hidden}\n\\section{Shown}', [['1', 'Shown']]],
    ['an escaped percent does not hide the rest', '\\section{50\\% off}', [['1', '50\\% off']]],
    ['\\paragraph is not listed', '\\paragraph{P}', []],
    ['an optional short title is skipped', '\\section[Short]{Long title}', [['1', 'Long title']]],
    ['a commented chapter means no chapters', '%\\chapter{X}\n\\section{S}', [['1', 'S']]],
    ['a chapter whose title goes on past its line still counts', '\\chapter{A\nb}\n\\section{S}', [['0.1', 'S']]],
    ['a command after the code of a line, in its comment, is not listed', 'x % \\section{C}\n\\section{D}', [['1', 'D']]],
    ['a title running into a comment is not listed', '\\section{A % b}\n\\section{E}', [['1', 'E']]],
  ])('%s', (_n, text, expected) => expect(numbers(text)).toEqual(expected));

  it('lists two commands on one line with the same line number', () => {
    expect(parseOutline('x\n\\section{A} \\section{B}').map((e) => e.line)).toEqual([2, 2]);
  });

  it('gives the lines of a long file', () => {
    const lines = Array.from({ length: 20000 }, (_, i) => (i % 50 === 49 ? `\\section{S${i + 1}}` : `Line ${i + 1} % \\section{no}`));
    const entries = parseOutline(lines.join('\n'));
    expect(entries).toHaveLength(400);
    expect(entries[0]).toEqual({ level: 2, title: 'S50', line: 50, number: '1' });
    expect(entries[399]).toEqual({ level: 2, title: 'S20000', line: 20000, number: '400' });
  });

  it('strips comments after an even number of backslashes only', () => {
    expect(stripComment('a \\% b % c')).toBe('a \\% b ');
    expect(stripComment('a \\\\% c')).toBe('a \\\\');
    expect(toRoman(1994)).toBe('MCMXCIV');
    expect(lineOffset('ab\ncd\nef', 3)).toBe(6);
    expect(lineOffset('ab', 9)).toBe(3);
  });
});
