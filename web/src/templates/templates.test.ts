// The built-in catalogue, the texts project creation writes, the gallery's
// filter, project names and the first prompt.
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as mupdf from 'mupdf';
import { describe, expect, it } from 'vitest';
import type { PrivateTemplate } from '@/api/types';
import { projectAgentsGuide, writingGuidance } from './agentsGuide';
import {
  BuiltinTemplates,
  CATEGORY_LABELS,
  TEMPLATE_CATEGORIES,
  builtinPreviewUrl,
  builtinTemplate,
  emptyBibliography,
  starterSource,
} from './catalogue';
import { filterTemplates, fromBuiltin, fromPrivate, galleryTemplates, previewKey } from './gallery';
import { newProjectPrompt, validateProjectName } from './project';

const IDS = [
  'paper-standard',
  'paper-ieee',
  'paper-acm',
  'thesis-standard',
  'presentation-beamer',
  'poster-academic',
  'cv-modern',
  'letter-formal',
  'report-technical',
  'book-standard',
  'newsletter',
  'report-scientific',
  'blank',
];
const WITH_BIBLIOGRAPHY = ['paper-standard', 'paper-ieee', 'paper-acm', 'thesis-standard', 'report-scientific'];
const PLACEHOLDER = '\\mbox{} % Placeholder \u2014 content will be generated based on your description.';

function builtin(id: string) {
  const t = builtinTemplate(id);
  if (!t) throw new Error(id);
  return fromBuiltin(t);
}

const LAB_REPORT: PrivateTemplate = {
  id: 'private:lab-report',
  name: 'Lab Report',
  description: 'Our group style',
  category: 'academic',
  tags: ['lab', 'group'],
  mainFile: 'report.tex',
  revision: 'abc123',
};
const PRIVATE = fromPrivate(LAB_REPORT);

describe('the built-in catalogue', () => {
  it('holds the 13 entries in catalogue order with consistent fields', () => {
    expect(BuiltinTemplates.map((t) => t.id)).toEqual(IDS);
    expect(BuiltinTemplates.filter((t) => t.hasBibliography).map((t) => t.id)).toEqual(WITH_BIBLIOGRAPHY);
    for (const t of BuiltinTemplates) {
      expect(t.mainFileName).toBe('main.tex');
      expect(TEMPLATE_CATEGORIES).toContain(t.category);
      expect(t.accentColor).toMatch(/^#[0-9a-f]{6}$/);
      expect(t.aspectRatio).toMatch(/^\d+\/\d+$/);
      expect(t.content.startsWith('\\documentclass')).toBe(true);
      expect(t.content.endsWith('\\end{document}\n')).toBe(true);
    }
    expect(builtinTemplate('presentation-beamer')?.aspectRatio).toBe('16/10');
    expect(builtinTemplate('blank')?.packages).toEqual([]);
    expect(builtinTemplate('paper-ieee')?.packages.map((p) => p.name)).toEqual([
      'amsmath',
      'graphicx',
      'hyperref',
      'cite',
      'algorithmic',
    ]);
    expect(builtinTemplate('report-scientific')?.packages.at(-1)).toEqual({
      name: 'siunitx',
      description: 'SI units formatting',
    });
    expect(builtinTemplate('no-such-template')).toBeUndefined();
    expect(TEMPLATE_CATEGORIES.map((c) => CATEGORY_LABELS[c])).toEqual(['Academic', 'Professional', 'Creative', 'Starter']);
    expect(builtinPreviewUrl('newsletter')).toBe('/examples/newsletter/main.pdf');
  });

  it('loads inputenc and fontenc right after the class line, except the ACM paper', () => {
    for (const t of BuiltinTemplates) {
      const [, second, third] = t.content.split('\n');
      const encodings = [second, third];
      if (t.id === 'paper-acm') {
        expect(t.content).not.toContain('inputenc');
        expect(t.content).not.toContain('fontenc');
      } else {
        expect(encodings, t.id).toEqual(['\\usepackage[utf8]{inputenc}', '\\usepackage[T1]{fontenc}']);
      }
    }
  });

  it('labels the document kind without it having to be the loaded class', () => {
    for (const id of ['letter-formal', 'poster-academic']) {
      expect(builtin(id).content.split('\n')[0]).toMatch(/\{article\}$/);
    }
    expect(builtin('letter-formal').documentClass).toBe('letter');
    expect(builtin('poster-academic').documentClass).toBe('a0poster');
    expect(builtin('presentation-beamer').content.split('\n')[0]).toBe('\\documentclass[aspectratio=169]{beamer}');
  });
});

describe('starterSource', () => {
  it.each(IDS)('%s keeps the preamble and only a placeholder body', async (id) => {
    const t = builtin(id);
    const starter = starterSource(t);
    await expect(starter).toMatchFileSnapshot(`golden/starter/${id}.tex`);
    const preamble = t.content.slice(0, t.content.indexOf('\\begin{document}'));
    expect(starter.startsWith(preamble.trimEnd() + '\n\n\\begin{document}\n\n')).toBe(true);
    expect(starter.endsWith(`\n\n${PLACEHOLDER}\n\n\\end{document}\n`)).toBe(true);
    expect(starter.match(/\\begin\{document\}/g)).toHaveLength(1);
  });

  it('writes blank as its three preamble lines and the placeholder', () => {
    expect(starterSource(builtin('blank'))).toBe(
      [
        '\\documentclass[12pt]{article}',
        '\\usepackage[utf8]{inputenc}',
        '\\usepackage[T1]{fontenc}',
        '',
        '\\begin{document}',
        '',
        PLACEHOLDER,
        '',
        '\\end{document}',
        '',
      ].join('\n'),
    );
    expect(starterSource(builtin('blank'))).not.toContain('Start writing here');
  });

  it('starts a research paper with the sample title block and no sample body', () => {
    const starter = starterSource(builtin('paper-standard'));
    expect(starter).toContain('\\title{');
    expect(starter).toContain('\\author{');
    expect(starter).not.toContain('\\maketitle');
    expect(starter).not.toContain('\\section');
  });

  it.each([
    ['no \\begin{document}: the content whole', '\\documentclass{article}\n% body elsewhere\n', '\\documentclass{article}\n% body elsewhere\n'],
    [
      'blank lines and spaces before \\begin{document} collapse to one empty line',
      '\\documentclass{article}\n\n\n  \t\n\\begin{document}\nText\n\\end{document}',
      `\\documentclass{article}\n\n\\begin{document}\n\n${PLACEHOLDER}\n\n\\end{document}\n`,
    ],
    [
      'only the first \\begin{document} counts',
      '\\documentclass{article}\n% \\begin{document} in a comment\n\\begin{document}\n\\end{document}\n',
      `\\documentclass{article}\n%\n\n\\begin{document}\n\n${PLACEHOLDER}\n\n\\end{document}\n`,
    ],
  ])('%s', (_name, content, expected) => {
    expect(starterSource({ content })).toBe(expected);
  });
});

describe('the fixed texts of a new project', () => {
  it('the bibliography stub is eight commented lines', () => {
    expect(emptyBibliography).toBe(
      '% Add your references here\n% Example:\n% @article{key,\n%   author  = {Author Name},\n%   title   = {Article Title},\n%   journal = {Journal Name},\n%   year    = {2024},\n% }\n',
    );
  });

  it('AGENTS.md is its blocks one empty line apart, ending with the writing guidance', () => {
    const blocks = projectAgentsGuide.split('\n\n');
    expect(blocks.slice(0, 3)).toEqual([
      '# Lumora LaTeX Project',
      'Academic writing workspace powered by Lumora.',
      '## Environment',
    ]);
    expect(blocks[3].split('\n')).toHaveLength(5);
    expect(blocks[3]).toContain('- **Build directory:** `.lumora/build/` (managed by the application).');
    expect(blocks[4]).toBe('## Project structure');
    expect(blocks[5].split('\n')).toHaveLength(5);
    expect(blocks[5]).toContain('use project-relative paths with `\\includegraphics`; include TikZ source with `\\input`.');
    expect(blocks[6]).toBe('## Writing and editing guidance');
    expect(projectAgentsGuide.endsWith(`\n\n${writingGuidance}\n`)).toBe(true);
    expect(projectAgentsGuide.endsWith('\n\n')).toBe(false);
    const paragraphs = writingGuidance.split('\n\n');
    expect(paragraphs).toHaveLength(8);
    expect(paragraphs.every((p) => p.length > 0 && !p.includes('\n'))).toBe(true);
    expect(paragraphs[7]).toMatch(/^Do not change \.git, \.lumora, \.dazazuridur/);
    expect(projectAgentsGuide).not.toMatch(/Scrivora/);
  });
});

describe('the preview assets', () => {
  const examples = fileURLToPath(new URL('../../public/examples/', import.meta.url));
  const read = (path: string) => readFileSync(examples + path, 'utf8');
  const OWN_SKELETON = ['paper-standard', 'presentation-beamer', 'book-standard'];

  it.each(IDS)('%s has its PDF, its source and a bibliography exactly when it needs one', (id) => {
    const pdf = readFileSync(`${examples}${id}/main.pdf`);
    expect(pdf.subarray(0, 5).toString('latin1')).toBe('%PDF-');
    const source = read(`${id}/main.tex`);
    const content = builtin(id).content;
    if (id === 'blank') expect(source).toBe(content.replace('\\begin{document}\n', '\\begin{document}\n\\null\n'));
    else if (OWN_SKELETON.includes(id)) expect(source).not.toBe(content);
    else expect(source).toBe(content);
    if (WITH_BIBLIOGRAPHY.includes(id)) expect(read(`${id}/references.bib`)).toBe('% empty bibliography\n');
    else expect(existsSync(`${examples}${id}/references.bib`)).toBe(false);
  });

  // Pages of each preview and their size in points: US letter, A0 portrait, 128 mm × 96 mm slides, A4.
  const LETTER = [612, 792];
  const A4 = [595.28, 841.89];
  it.each([
    ['paper-standard', 1, LETTER],
    ['paper-ieee', 3, LETTER],
    ['paper-acm', 2, LETTER],
    ['thesis-standard', 16, A4],
    ['presentation-beamer', 5, [362.83, 272.13]],
    ['poster-academic', 1, [2383.94, 3370.39]],
    ['cv-modern', 2, A4],
    ['letter-formal', 3, A4],
    ['report-technical', 12, A4],
    ['book-standard', 8, A4],
    ['newsletter', 3, A4],
    ['report-scientific', 8, LETTER],
    ['blank', 1, A4],
  ] as const)('the %s preview has %i pages of its paper size', (id, pages, [width, height]) => {
    const doc = mupdf.Document.openDocument(readFileSync(`${examples}${id}/main.pdf`), 'application/pdf');
    try {
      expect(doc.countPages()).toBe(pages);
      const [x0, y0, x1, y1] = doc.loadPage(0).getBounds();
      expect(x1 - x0).toBeCloseTo(width, 0);
      expect(y1 - y0).toBeCloseTo(height, 0);
    } finally {
      doc.destroy();
    }
  });

  it('the skeleton previews are short documents of their own', () => {
    expect(read('paper-standard/main.tex')).toContain('Your abstract here.');
    expect(read('presentation-beamer/main.tex').split('\n')[0]).toBe('\\documentclass{beamer}');
    expect(read('presentation-beamer/main.tex').match(/\\begin\{frame\}/g)).toHaveLength(5);
    expect(read('book-standard/main.tex')).toContain('\\chapter{Second Chapter}');
  });
});

describe('the gallery filter', () => {
  const all = galleryTemplates([LAB_REPORT]);
  const ids = (query: string, category: string | null = null, onlyPrivate = false) =>
    filterTemplates(all, { query, category, onlyPrivate }).map((t) => t.id);

  it.each([
    ['ieee conference', null, false, ['paper-ieee']],
    ['  IEEE\t  Conference ', null, false, ['paper-ieee']],
    ['conference', null, false, ['paper-ieee', 'paper-acm', 'presentation-beamer', 'poster-academic']],
    ['report', 'professional', false, ['report-technical']],
    ['', 'starter', false, ['blank']],
    ['', 'creative', false, ['book-standard', 'newsletter']],
    ['', null, true, ['private:lab-report']],
    ['local template', null, false, ['private:lab-report']],
    ['group', null, false, ['private:lab-report']],
    ['theses', null, false, ['thesis-standard']],
    ['ieee acm', null, false, []],
  ] as const)('%j in %s (private only: %s)', (query, category, onlyPrivate, expected) => {
    expect(ids(query, category, onlyPrivate)).toEqual(expected);
  });

  it('keeps every template, built-ins first, for no filter', () => {
    expect(ids('')).toEqual([...IDS, 'private:lab-report']);
  });

  it('maps a private template into the gallery shape, keyed by its revision', () => {
    expect(PRIVATE).toMatchObject({
      source: 'private',
      mainFileName: 'report.tex',
      subcategory: 'blank',
      icon: 'FileText',
      documentClass: 'Local template',
      packages: [],
      accentColor: '#64748b',
      aspectRatio: '3/4',
      hasBibliography: false,
    });
    expect(previewKey(PRIVATE)).toBe('private:lab-report:abc123');
    expect(previewKey(builtin('paper-acm'))).toBe('paper-acm');
  });
});

describe('validateProjectName', () => {
  const WINDOWS = 'Project name contains characters Windows cannot use';
  it.each<[string, string | null]>([
    ['', 'Enter a project name'],
    ['   ', 'Enter a project name'],
    ['.', 'Project name cannot be . or ..'],
    [' .. ', 'Project name cannot be . or ..'],
    ['...', WINDOWS],
    ['paper.', WINDOWS],
    ['a\tb', WINDOWS],
    ['a\u001fb', WINDOWS],
    ...[...'\\/<>:"|?*'].map((ch): [string, string] => [`draft${ch}2`, WINDOWS]),
    ['conference-paper', null],
    ['  conference paper  ', null],
    ['Été 2026 — notes', null],
    ['.hidden', null],
    ['v1.2', null],
  ])('%j', (name, expected) => {
    expect(validateProjectName(name)).toBe(expected);
  });
});

describe('newProjectPrompt', () => {
  it('asks for a full document from a built-in template in the gallery', () => {
    expect(newProjectPrompt(builtin('paper-standard'), '  A study of sparse attention.\n', [])).toBe(
      [
        '## New Research Paper Project',
        '',
        '**Template:** `article`  ',
        '**File:** `main.tex`',
        '',
        '> The file currently contains only the LaTeX preamble (packages, styling, custom commands) with an empty document body.',
        '',
        '### What I want to create',
        '',
        'A study of sparse attention.',
        '',
        '### Instructions',
        '',
        'Please generate the full document content based on my description. Keep the existing preamble and fill in the document body (between \\begin{document} and \\end{document}) with appropriate title, author, sections, and content. Make it a complete, well-structured **research paper** ready for me to refine.',
      ].join('\n'),
    );
  });

  it('lists the copied reference files, marking PDFs in any case', () => {
    const prompt = newProjectPrompt(builtin('paper-ieee'), 'Edge caching', [
      { relativePath: 'attachments/notes.PDF' },
      { relativePath: 'lumora-uploads/plot.png' },
    ]);
    expect(prompt).toContain(
      [
        'Edge caching',
        '',
        '### Reference Files',
        '- `attachments/notes.PDF` (PDF)',
        '- `lumora-uploads/plot.png`',
        '',
        'Please review them and incorporate relevant information.',
        '',
        '### Instructions',
      ].join('\n'),
    );
    expect(prompt).toContain('**ieee conference paper**');
  });

  it('asks to adapt a private template', () => {
    expect(newProjectPrompt(PRIVATE, 'Week 3 results', [])).toBe(
      [
        '## New Lab Report Project',
        '',
        '**Template:** `Local template`  ',
        '**File:** `report.tex`',
        '',
        '> The project contains the complete private template, including its document body and supporting files.',
        '',
        '### What I want to create',
        '',
        'Week 3 results',
        '',
        '### Instructions',
        '',
        'Please adapt the existing document based on my description. Preserve its structure, preamble, styling, custom commands, and supporting files. Keep useful starter content and placeholders unless my description asks to change them.',
      ].join('\n'),
    );
  });

  it('sets the environment commands as code on the new document page', () => {
    const prompt = newProjectPrompt(builtin('blank'), 'Notes', [], 'newDocument');
    expect(prompt.startsWith('## New Blank Document Project\n')).toBe(true);
    expect(prompt).toContain('(between `\\begin{document}` and `\\end{document}`)');
    expect(prompt.endsWith('Make it a complete, well-structured **blank document** ready for me to refine.')).toBe(true);
  });
});
