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
const COMMAND = /\\(part|chapter|section|subsection|subsubsection)(\*?)\s*(?:\[[^\]]*\]\s*)?\{([^}]*)\}/g;
const HAS_CHAPTER = /\\chapter\*?\s*(?:\[[^\]]*\]\s*)?\{/;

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

export function parseOutline(text: string): OutlineEntry[] {
  const lines = text.split('\n').map(stripComment);
  const chapters = lines.some((l) => HAS_CHAPTER.test(l));
  const counters = [0, 0, 0, 0, 0];
  const entries: OutlineEntry[] = [];
  lines.forEach((line, index) => {
    for (const m of line.matchAll(COMMAND)) {
      const level = LEVELS[m[1] as string] as number;
      const starred = m[2] === '*';
      let number: string | null = null;
      if (!starred) {
        counters[level] = (counters[level] as number) + 1;
        if (level >= 1) for (let d = level + 1; d < counters.length; d++) counters[d] = 0;
        if (level === 0) number = toRoman(counters[0] as number);
        else number = counters.slice(chapters ? 1 : 2, level + 1).join('.');
      }
      entries.push({ level, title: (m[3] as string).trim(), line: index + 1, number });
    }
  });
  return entries;
}

/** Character offset of the start of a 1-based line (counting only lines that exist). */
export function lineOffset(text: string, line: number): number {
  const lines = text.split('\n');
  let offset = 0;
  for (let i = 0; i < Math.min(line - 1, lines.length); i++) offset += (lines[i] as string).length + 1;
  return offset;
}
