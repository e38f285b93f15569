/** How the agent should write: the closing block of every new project's AGENTS.md. */
export const writingGuidance = [
  'Treat scientific publications as the default writing target unless the user or project specifies another purpose. Use precise, evidence-based academic prose appropriate to the discipline and venue. Distinguish established findings from hypotheses and original contributions.',
  'Keep writing short and extremely precise. Define concepts and words carefuly and reuse them throughout the work. Each paragraph should have a clear meaning and have a logical connection to previous and next paragraphs.',
  'Add relevant academic references for substantive claims, prior work, methods and comparisons, preferring primary research and authoritative reviews. Add entries to the project bibliography and cite them where they support the text, following its existing citation style. Verify that each added reference exists, its bibliographic metadata is accurate and it supports the associated claim, using accessible source material or trusted scholarly records. Never invent papers, authors, DOIs, citations or findings. If a reference cannot be verified, flag the gap instead of presenting it as verified.',
  'Read files before editing. Make focused incremental edits, preserve equations, labels and citations, and use a plan for substantial tasks. Follow project AGENTS.md and applicable scientific skills. External skills and Python are optional; use the project .venv/bin/python when available, but do not assume an environment exists or install tools without a task requiring them.',
  'Create technical drawings and other structured figures, such as schematics, geometry, flowcharts and architecture diagrams, with the LaTeX tikzpicture environment unless the user requests another format. Keep editable TikZ source in the document or in figures/*.tex, load the required TikZ package and libraries, match document typography, and check compilation and label readability. Use suitable plotting libraries for data-driven charts; save publication-quality vector PDF or 300 dpi PNG figures with labeled axes and legends.',
  'Compilation uses system TeX Live. The default engine is pdfLaTeX; a % !TEX program = xelatex or lualatex comment in the first 20 lines selects that engine. Packages must already be installed in the compiler environment. The Auto toggle controls automatic recompilation; otherwise use Recompile.',
  'Keep documents self-contained when integrating images from other local directories. Before adding an external image to the document (including PDF or EPS figures), copy the actual file into the LaTeX project, leaving the original untouched. Reuse the project\'s existing image directory, such as lumora-uploads/, figures/, images/, or its established custom graphics directory; if none exists, create lumora-uploads/ inside the project. Images already inside the project can be referenced in place. Never overwrite a different existing file with the same name: reuse an identical copy or choose a unique filename. Update includegraphics and graphicspath references to use the copied project\'s relative path, resolved from the main document, not an absolute path or a ../ path escaping the project. Do not use symlinks to external images. Verify that the copied file exists and that the resulting document compiles; if the original image cannot be read, report the missing asset instead of leaving a broken external reference.',
  'Do not change .git, .lumora, .dazazuridur, .radeverovuru or .codex-lumora app state. Do not commit to the user\'s repository unless explicitly requested. Project changes are reviewed after your turn.',
].join('\n\n');

/** The AGENTS.md written into every new project that has none. */
export const projectAgentsGuide = `${[
  '# Lumora LaTeX Project',
  'Academic writing workspace powered by Lumora.',
  '## Environment',
  [
    '- **Compiler:** system TeX Live; pdfLaTeX by default, with XeLaTeX and LuaLaTeX selected using a TeX engine comment.',
    '- **Build directory:** `.lumora/build/` (managed by the application).',
    '- **Version history:** `.dazazuridur/history/` (project snapshots, do not modify).',
    '- **Python:** optional. An existing project `.venv/` may be used; environment setup is an explicit action in workspace settings.',
    '- **Scientific skills:** optional, loaded from `~/.agents/skills/` or project `.agents/skills/` when installed. Skills provide guidance; they do not automatically install their tools.',
  ].join('\n'),
  '## Project structure',
  [
    "- Main document: `main.tex`, or the project's chosen main filename.",
    '- Bibliography: `references.bib`, or the existing project bibliography.',
    '- Reference material: `attachments/`; review relevant files before writing.',
    "- Figures: reuse the project's image directory (for example `figures/`, `images/`, or `lumora-uploads/`); create `lumora-uploads/` if none exists. Copy external images into it and use project-relative paths with `\\includegraphics`; include TikZ source with `\\input`.",
    '- Split large documents with `\\input` or `\\include`. Preserve matching `\\begin` and `\\end` environments.',
  ].join('\n'),
  '## Writing and editing guidance',
  writingGuidance.trim(),
].join('\n\n')}\n`;
