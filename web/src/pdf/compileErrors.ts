// How a failed compile reads on screen: one row per error, the prompts that
// hand the errors to the chat, and the test for a missing TeX installation.

/** Cut at every "!" (with the white space around it), trimmed, "Compilation failed" and repeats dropped. */
export function splitCompileErrors(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const piece of text.split(/\s*!\s*/)) {
    const p = piece.trim();
    if (!p || p === 'Compilation failed' || seen.has(p)) continue;
    seen.add(p);
    out.push(p);
  }
  return out;
}

export const FIX_ERRORS_INSTRUCTION = 'Fix these LaTeX compilation errors.';
/** The buttons of the error bar over an older PDF: English in every language. */
export const ERROR_BAR_FIX = 'Fix with Chat';
export const ERROR_BAR_RETRY = 'Retry';

export function fixErrorsPrompt(errors: string[]): string {
  return `[Compilation errors]\n${errors.map((e) => `- ${e}`).join('\n')}\n\n${FIX_ERRORS_INSTRUCTION}`;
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
