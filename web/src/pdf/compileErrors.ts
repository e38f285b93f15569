// How a failed compile reads on screen: one row per error, the prompts that
// hand the errors to the chat, and the test for a missing TeX installation.
//
// The host's failure report lists the errors of the last engine pass in a
// section of its own, one line each ("main.tex:3: Undefined control
// sequence.", the source excerpt indented below it); the rows are read from
// there, never from the log excerpts, which repeat errors and begin with the
// engine's banner.

export const ERRORS_HEADING = '---- Errors ----';
const HEADING = /^Compilation failed(?: \([^)\n]*\))?$/;
const PLACED = /^(.+?):(\d+): (.*)$/;
const INSTALL_HINT = /^The (?:file|font) \S+ is in the Debian package \S+: install it with sudo apt-get install \S+\.$/m;

export interface CompileErrorRow {
  message: string;
  /** Where the log places it: the file TeX was reading and the line. */
  file: string | null;
  line: number | null;
  /** The source text TeX showed. */
  excerpt: string | null;
}

/** The rows of the report's errors section; null when it has none. */
function sectionRows(text: string): CompileErrorRow[] | null {
  const marker = `${ERRORS_HEADING}\n`;
  const inside = text.lastIndexOf(`\n${marker}`);
  const at = text.startsWith(marker) ? 0 : inside < 0 ? -1 : inside + 1;
  if (at < 0) return null;
  const body = text.slice(at + marker.length);
  const end = body.indexOf('\n\n');
  const rows: CompileErrorRow[] = [];
  for (const line of (end < 0 ? body : body.slice(0, end)).split('\n')) {
    const last = rows[rows.length - 1];
    if (line.startsWith('    ') && last) {
      last.excerpt = line.slice(4);
      continue;
    }
    const placed = PLACED.exec(line);
    rows.push(
      placed
        ? { message: placed[3] as string, file: placed[1] as string, line: Number(placed[2]), excerpt: null }
        : { message: line, file: null, line: null, excerpt: null },
    );
  }
  return rows;
}

/**
 * One row per error. A report without an errors section (the engine could
 * not run, a time limit, no .tex file) is one row: what it says before any
 * program output, without its heading; "Compilation failed" alone is none.
 */
export function compileErrorRows(text: string): CompileErrorRow[] {
  const rows = sectionRows(text);
  if (rows) return rows;
  const lines = text.split('\n');
  while (lines.length && (HEADING.test(lines[0]!.trim()) || !lines[0]!.trim())) lines.shift();
  const cut = lines.findIndex((l) => l.startsWith('---- '));
  const detail = (cut < 0 ? lines : lines.slice(0, cut)).join('\n').trim();
  return detail ? [{ message: detail, file: null, line: null, excerpt: null }] : [];
}

/** Whether the report lists its errors one by one (else the bar over an older PDF shows the whole text). */
export function hasErrorsSection(text: string): boolean {
  return sectionRows(text) !== null;
}

/** The sentence naming the Debian package of a missing file or font, when the report has one. */
export function installHint(text: string): string | null {
  return INSTALL_HINT.exec(text)?.[0] ?? null;
}

/** "chapters/intro.tex:12", or nothing without a place. */
export function rowPlace(row: CompileErrorRow): string | null {
  return row.file && row.line ? `${row.file}:${row.line}` : null;
}

export const FIX_ERRORS_INSTRUCTION = 'Fix these LaTeX compilation errors.';
/** The buttons of the error bar over an older PDF: English in every language. */
export const ERROR_BAR_FIX = 'Fix with Chat';
export const ERROR_BAR_RETRY = 'Retry';

export function fixErrorsPrompt(rows: readonly CompileErrorRow[]): string {
  const lines = rows.map((r) => {
    const place = rowPlace(r);
    return `- ${place ? `${place}: ` : ''}${r.message}${r.excerpt ? ` — ${r.excerpt}` : ''}`;
  });
  return `[Compilation errors]\n${lines.join('\n')}\n\n${FIX_ERRORS_INSTRUCTION}`;
}

export function fixWholeErrorPrompt(text: string): string {
  return `[Compilation errors]\n${text}\n${FIX_ERRORS_INSTRUCTION}`;
}

const PROGRAMS = ['pdflatex', 'xelatex', 'lualatex', 'latexmk'];
const MISSING = ['not found', 'no such file', 'command not found', 'cannot find', '不存在', '未安装'];

/** A TeX program named and then said to be missing on the same line (or the other way round). */
export function isTexMissing(text: string): boolean {
  for (const raw of text.toLowerCase().split('\n')) {
    for (const program of PROGRAMS) {
      const at = raw.indexOf(program);
      if (at >= 0 && MISSING.some((m) => raw.indexOf(m, at + program.length) >= 0)) return true;
    }
    for (const m of ['not found', 'command not found']) {
      const at = raw.indexOf(m);
      if (at >= 0 && PROGRAMS.slice(0, 4).some((p) => raw.indexOf(p, at + m.length) >= 0)) return true;
    }
  }
  return false;
}
