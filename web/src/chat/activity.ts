// What the chat shows of the agent's non-text items: one summary line and the
// addresses found in them; and the composer's Markdown list continuation.
import type { TranslationKey } from '@/i18n/translations';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));

function parsesAsWeb(candidate: string): boolean {
  try {
    const url = new URL(candidate);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

/** Every http or https address in a value (strings, arrays, object values), each once, in order of discovery. */
export function collectUrls(...values: unknown[]): string[] {
  const found: string[] = [];
  const add = (url: string) => {
    if (!found.includes(url)) found.push(url);
  };
  const walk = (v: unknown) => {
    if (typeof v === 'string') {
      if (/^https?:\/\/\S+$/.test(v) && parsesAsWeb(v)) {
        add(v);
        return;
      }
      for (const match of v.matchAll(/https?:\/\/[^\s<>"')\]]+/g)) {
        const url = match[0].replace(/[.,;]+$/, '');
        if (parsesAsWeb(url)) add(url);
      }
    } else if (Array.isArray(v)) v.forEach(walk);
    else if (isObject(v)) Object.values(v).forEach(walk);
  };
  values.forEach(walk);
  return found;
}

// The agent works in a copy of the project, <data>/proposals/<id>/files: the
// user knows its files by their project-relative paths alone.
const WORKSPACE = /(?:\/[^\s/'"]+)*\/proposals\/[0-9a-fA-F-]{36}\/files(?=\/|\b|$)\/?/g;

/** A path (or any text) with the agent's workspace prefixes taken out; the workspace itself reads ".". */
export function projectRelative(value: string): string {
  const out = value.replace(WORKSPACE, '');
  return out === '' && value !== '' ? '.' : out;
}

/** The folder of the agent's copy where a repair finds the texts before and after the changes it repairs. */
export const REPAIR_NOTES_FOLDER = '.dazazuridur/repair-intent';
const REPAIR_NOTES = new RegExp(`(?:\\./)?${REPAIR_NOTES_FOLDER.replace(/[.]/g, '\\.')}(?:/(before|after))?/?([^\\s'"]*)`, 'g');

/** What the user reads in place of the repair's internal folder. */
export interface RepairNoteLabels {
  notesBefore: string;
  notesAfter: string;
  notes: string;
}

/** The labels in the page's language. */
export const repairNoteLabels = (t: (key: TranslationKey) => string): RepairNoteLabels => ({
  notesBefore: t('chat.repairNotesBefore'),
  notesAfter: t('chat.repairNotesAfter'),
  notes: t('chat.repairNotes'),
});

export const ENGLISH_REPAIR_NOTES: RepairNoteLabels = {
  notesBefore: '(before the agent’s changes)',
  notesAfter: '(as the agent’s changes meant it)',
  notes: '(the agent’s notes for the repair)',
};

/**
 * A path or command as the user reads it: project-relative, and a file of the
 * repair's notes named by the project path it copies and which side it is.
 */
export function shownPath(value: string, words: RepairNoteLabels = ENGLISH_REPAIR_NOTES): string {
  return projectRelative(value).replace(REPAIR_NOTES, (_, side: string | undefined, rest: string) => {
    const label = side === 'before' ? words.notesBefore : side === 'after' ? words.notesAfter : words.notes;
    return side && rest ? `${rest} ${label}` : label;
  });
}

export interface ActivitySummary {
  summary: string;
  urls: string[];
}

/** The words of the summary lines, in the page's language. */
export interface ActivityLabels extends RepairNoteLabels {
  visitedPage: string;
  findInPage: string;
  search: string;
  webSearch: string;
  command: string;
  exit: string;
  fileChanges: string;
  updatedFiles: string;
  viewedImage: string;
  compacted: string;
}

export const ENGLISH_ACTIVITY: ActivityLabels = {
  visitedPage: 'Visited page',
  findInPage: 'Find in page: ',
  search: 'Search: ',
  webSearch: 'Web search',
  command: 'Command: ',
  exit: 'exit',
  fileChanges: 'File changes: ',
  updatedFiles: 'updated project files',
  viewedImage: 'Viewed image: ',
  compacted: 'Conversation context compacted',
  ...ENGLISH_REPAIR_NOTES,
};

/** The summary line and addresses of an activity message. */
export function summarizeActivity(type: string, item: Obj, messageText: string, words: ActivityLabels = ENGLISH_ACTIVITY): ActivitySummary {
  switch (type) {
    case 'webSearch': {
      const action = isObject(item.action) ? item.action : {};
      const kind = action.type;
      const urls = collectUrls(action.url, item.results);
      if (kind === 'openPage' || kind === 'open_page') return { summary: words.visitedPage, urls };
      if (kind === 'findInPage' || kind === 'find_in_page') return { summary: `${words.findInPage}${String(action.pattern ?? '')}`, urls };
      const queries = Array.isArray(action.queries) && action.queries.length > 0 ? action.queries : [action.query ?? item.query].filter(Boolean);
      return { summary: queries.length ? `${words.search}${queries.map(String).join('; ')}` : words.webSearch, urls };
    }
    case 'commandExecution': {
      const command = typeof item.command === 'string' ? item.command : messageText.split('\n')[0];
      const code = item.exitCode;
      return { summary: `${words.command}${shownPath(command, words)}${typeof code === 'number' && code !== 0 ? ` (${words.exit} ${code})` : ''}`, urls: [] };
    }
    case 'fileChange': {
      const changes = Array.isArray(item.changes) ? item.changes : [];
      const paths = changes.map((c) => (isObject(c) && typeof c.path === 'string' ? shownPath(c.path, words) : '')).filter(Boolean);
      return { summary: `${words.fileChanges}${paths.length ? paths.join(', ') : words.updatedFiles}`, urls: [] };
    }
    case 'mcpToolCall':
    case 'dynamicToolCall':
    case 'functionCallOutput': {
      let summary = String(item.tool ?? item.name ?? 'Tool');
      const args = isObject(item.arguments) ? item.arguments : {};
      const query = args.query ?? args.q ?? args.search_query;
      if (query !== undefined && query !== null) summary += `: ${text(query)}`;
      if (isObject(item.error) && item.error.message !== undefined) summary += `: ${String(item.error.message)}`;
      return { summary, urls: collectUrls(item.arguments, item.result, item.output, item.contentItems) };
    }
    case 'plan':
      return { summary: messageText, urls: [] };
    case 'imageView':
      return { summary: `${words.viewedImage}${shownPath(String(item.path ?? ''), words)}`, urls: [] };
    case 'contextCompaction':
      return { summary: words.compacted, urls: [] };
    default:
      return { summary: type.replace(/([a-z])([A-Z])/g, '$1 $2'), urls: [] };
  }
}

export interface TextEdit {
  from: number;
  to: number;
  insert: string;
}

/** Shift+Enter in the composer: the next item of a Markdown list, or the end of an empty one. */
export function continueMarkdownList(value: string, start: number, end: number): TextEdit | null {
  if (start !== end) return null;
  const lineStart = value.lastIndexOf('\n', start - 1) + 1;
  const nextBreak = value.indexOf('\n', start);
  const lineEnd = nextBreak < 0 ? value.length : nextBreak;
  // Fenced code blocks above the caret: no list there.
  let fence: { char: string; length: number } | null = null;
  for (const line of value.slice(0, lineStart).split('\n')) {
    const m = /^\s*(`{3,}|~{3,})(.*)$/.exec(line);
    if (!m) continue;
    if (!fence) fence = { char: m[1][0], length: m[1].length };
    else if (m[1][0] === fence.char && m[1].length >= fence.length && m[2].trim() === '') fence = null;
  }
  if (fence) return null;
  const line = value.slice(lineStart, lineEnd);
  const m = /^([ \t]*)([-+*]|\d{1,9}[.)])([ \t]+)(.*)$/.exec(line);
  if (!m) return null;
  const contentStart = lineStart + m[1].length + m[2].length + m[3].length;
  if (start < contentStart) return null;
  if (m[4].trim() === '') return { from: lineStart, to: lineEnd, insert: '' };
  const numbered = /^(\d+)([.)])$/.exec(m[2]);
  const marker = numbered ? `${Number(numbered[1]) + 1}${numbered[2]}` : m[2];
  return { from: start, to: start, insert: `\n${m[1]}${marker} ` };
}

/** Only web and mail addresses become links in agent text; anything else is dropped. */
export function safeLinkTarget(url: string): string {
  try {
    const parsed = new URL(url);
    return ['http:', 'https:', 'mailto:'].includes(parsed.protocol) ? url : '';
  } catch {
    return '';
  }
}
