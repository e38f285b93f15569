import type { GalleryTemplate } from './gallery';

const WINDOWS_RESERVED = new Set(['\\', '/', '<', '>', ':', '"', '|', '?', '*']);

/**
 * Why a project name cannot be a folder name, or null when it can. Names are
 * held to what every common file system accepts, so a project can be copied
 * anywhere.
 */
export function validateProjectName(name: string): string | null {
  const folder = name.trim();
  if (folder === '') return 'Enter a project name';
  if (folder === '.' || folder === '..') return 'Project name cannot be . or ..';
  const last = folder[folder.length - 1] ?? '';
  for (const ch of folder) {
    if (ch.charCodeAt(0) < 32 || WINDOWS_RESERVED.has(ch)) return 'Project name contains characters Windows cannot use';
  }
  if (last === '.' || /\s/.test(last)) return 'Project name contains characters Windows cannot use';
  return null;
}

export interface CopiedFile {
  relativePath: string;
}

/** Which form starts the project: the gallery, or the blank new-document page. */
export type PromptOrigin = 'gallery' | 'newDocument';

const PRIVATE_CONTEXT =
  '> The project contains the complete private template, including its document body and supporting files.';
const PRIVATE_INSTRUCTIONS =
  'Please adapt the existing document based on my description. Preserve its structure, preamble, styling, custom commands, and supporting files. Keep useful starter content and placeholders unless my description asks to change them.';
const BUILTIN_CONTEXT =
  '> The file currently contains only the LaTeX preamble (packages, styling, custom commands) with an empty document body.';

function builtinInstructions(template: GalleryTemplate, origin: PromptOrigin): string {
  const body =
    origin === 'newDocument'
      ? '(between `\\begin{document}` and `\\end{document}`)'
      : '(between \\begin{document} and \\end{document})';
  return `Please generate the full document content based on my description. Keep the existing preamble and fill in the document body ${body} with appropriate title, author, sections, and content. Make it a complete, well-structured **${template.name.toLowerCase()}** ready for me to refine.`;
}

function referenceBlock(files: readonly CopiedFile[]): string {
  if (files.length === 0) return '';
  return [
    '',
    '### Reference Files',
    ...files.map((f) => `- \`${f.relativePath}\`${f.relativePath.toLowerCase().endsWith('.pdf') ? ' (PDF)' : ''}`),
    '',
    'Please review them and incorporate relevant information.',
    '',
  ].join('\n');
}

/** The first chat message of a project created with a description. */
export function newProjectPrompt(
  template: GalleryTemplate,
  description: string,
  files: readonly CopiedFile[],
  origin: PromptOrigin = 'gallery',
): string {
  const isPrivate = template.source === 'private';
  const context = isPrivate ? PRIVATE_CONTEXT : BUILTIN_CONTEXT;
  const instructions = isPrivate ? PRIVATE_INSTRUCTIONS : builtinInstructions(template, origin);
  return [
    `## New ${template.name} Project`,
    '',
    `**Template:** \`${template.documentClass}\`  `,
    `**File:** \`${template.mainFileName}\``,
    '',
    context,
    '',
    '### What I want to create',
    '',
    description.trim(),
    referenceBlock(files),
    '### Instructions',
    '',
    instructions,
  ].join('\n');
}
