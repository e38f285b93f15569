// KaTeX's faces block their text until they load, and a formula laid out
// before that is laid out again when they come: the first formula of a
// session showed blank, then moved the messages below it. The faces most
// formulas use are fetched once the chat has loaded and the page is quiet.

/** Letters, digits and operators; variables; big operators; blackboard bold. */
export const KATEX_FACES = [
  '400 1em KaTeX_Main',
  '700 1em KaTeX_Main',
  'italic 400 1em KaTeX_Main',
  'italic 400 1em KaTeX_Math',
  '400 1em KaTeX_Size1',
  '400 1em KaTeX_Size2',
  '400 1em KaTeX_AMS',
];

/** After the chat's first work: a project opening is busy for about a second. */
export const PRELOAD_DELAY_MS = 2000;

export function preloadKatexFonts(fonts: Pick<FontFaceSet, 'load'> | undefined, schedule: (run: () => void) => void = (run) => setTimeout(run, PRELOAD_DELAY_MS)): void {
  if (!fonts) return;
  schedule(() => {
    // One that fails loads when a formula needs it, as before.
    for (const face of KATEX_FACES) fonts.load(face).catch(() => {});
  });
}
