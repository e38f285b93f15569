// The sectioning commands of a LaTeX text with their LaTeX-style numbers.

export interface OutlineEntry {
  /** 0 part, 1 chapter, 2 section, 3 subsection, 4 subsubsection. */
  level: number;
  title: string;
  /** 1-based line. */
  line: number;
  /** Null for a starred command. */
  number: string | null;
}

const LEVELS: Record<string, number> = { part: 0, chapter: 1, section: 2, subsection: 3, subsubsection: 4 };
// One line's command: nothing in it crosses a line break.
const COMMAND = /\\(part|chapter|section|subsection|subsubsection)(\*?)[^\S\n]*(?:\[[^\]\n]*\][^\S\n]*)?\{([^}\n]*)\}/g;
/** A chapter begins (its title may go on past the line): the numbers count from chapters. */
const CHAPTER = /\\chapter\*?[^\S\n]*(?:\[[^\]\n]*\][^\S\n]*)?\{/g;

/** The line without its comment: a % after an even number of backslashes starts one. */
export function stripComment(line: string): string {
  for (let i = 0; i < line.length; i++) {
    if (line[i] !== '%') continue;
    let slashes = 0;
    for (let j = i - 1; j >= 0 && line[j] === '\\'; j--) slashes++;
    if (slashes % 2 === 0) return line.slice(0, i);
  }
  return line;
}

const ROMAN: [number, string][] = [
  [1000, 'M'], [900, 'CM'], [500, 'D'], [400, 'CD'], [100, 'C'], [90, 'XC'],
  [50, 'L'], [40, 'XL'], [10, 'X'], [9, 'IX'], [5, 'V'], [4, 'IV'], [1, 'I'],
];

export function toRoman(n: number): string {
  let out = '';
  let rest = n;
  for (const [value, digits] of ROMAN) {
    while (rest >= value) {
      out += digits;
      rest -= value;
    }
  }
  return out;
}

/**
 * Where the line around `at` starts and where its comment begins (its end
 * when it has none).
 */
function lineBounds(text: string, at: number): { start: number; code: number } {
  const start = text.lastIndexOf('\n', at - 1) + 1;
  let end = text.indexOf('\n', at);
  if (end < 0) end = text.length;
  return { start, code: start + stripComment(text.slice(start, end)).length };
}

/**
 * The sectioning commands of the text. The text is searched as a whole and
 * only the lines that hold a command are looked at, so a long file with few
 * sections costs little more than one scan.
 */
export function parseOutline(text: string): OutlineEntry[] {
  // A command counts only when it ends before its line's comment.
  const uncommented = (m: RegExpExecArray) => m.index + m[0].length <= lineBounds(text, m.index).code;
  const found = [...text.matchAll(COMMAND)].filter(uncommented).map((match) => ({ index: match.index, match }));
  const chapters = [...text.matchAll(CHAPTER)].some(uncommented);
  const counters = [0, 0, 0, 0, 0];
  const entries: OutlineEntry[] = [];
  let line = 1;
  let counted = 0;
  for (const { index, match: m } of found) {
    for (let at = text.indexOf('\n', counted); at >= 0 && at < index; at = text.indexOf('\n', at + 1)) line++;
    counted = index;
    const level = LEVELS[m[1] as string] as number;
    const starred = m[2] === '*';
    let number: string | null = null;
    if (!starred) {
      counters[level] = (counters[level] as number) + 1;
      if (level >= 1) for (let d = level + 1; d < counters.length; d++) counters[d] = 0;
      if (level === 0) number = toRoman(counters[0] as number);
      else number = counters.slice(chapters ? 1 : 2, level + 1).join('.');
    }
    entries.push({ level, title: (m[3] as string).trim(), line, number });
  }
  return entries;
}

/** Character offset of the start of a 1-based line (counting only lines that exist). */
export function lineOffset(text: string, line: number): number {
  const lines = text.split('\n');
  let offset = 0;
  for (let i = 0; i < Math.min(line - 1, lines.length); i++) offset += (lines[i] as string).length + 1;
  return offset;
}
