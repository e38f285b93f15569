// The fake host's private template library: template folders on the fake
// disk under <home>/.dazazuridur/templates, read as the host reads them
// (core/templates/): the same skipped names, metadata rules, main-document
// choice, revision bytes, order and texts. The fake disk holds no links or
// special files, so their texts never arise here.
import { createHash } from 'node:crypto';
import type { PrivateTemplate, ProjectRecord, TemplateLibrary, TemplatePreview, TemplateProject } from '@/api/types';

export interface TemplateDisk {
  home: string;
  /** Every file below `folder`: relative path → bytes. */
  filesBelow(folder: string): Map<string, Uint8Array>;
  /** Every folder below `folder` (made on purpose or holding files), relative. */
  foldersBelow(folder: string): string[];
  isFile(path: string): boolean;
  exists(path: string): boolean;
  writeFile(path: string, bytes: Uint8Array): void;
  makeFolder(path: string): void;
  register(root: string): ProjectRecord;
}

const SKIPPED_NAMES = new Set(['.git', '.dazazuridur', '.lumora', '.radeverovuru', 'node_modules', '__pycache__', '.venv', 'venv', 'env', 'target']);
const SKIPPED_SUFFIXES = ['.aux', '.log', '.out', '.toc', '.lof', '.lot', '.fls', '.fdb_latexmk', '.synctex', '.synctex.gz', '.blg', '.bbl', '.nav', '.snm', '.vrb', '.run.xml', '.bcf', '.pyc'];
const METADATA_KEYS = ['name', 'description', 'category', 'tags', 'mainFile'];
const CATEGORIES = new Set(['starter', 'academic', 'creative', 'professional']);

const UNKNOWN = 'Unknown private template';
const BAD_PATH = 'mainFile must be a relative .tex path inside the template';
const CHANGED = 'Template changed. Refresh the template gallery and try again.';
const EXISTS = 'Cannot create project (destination must not exist): File exists';

const encoder = new TextEncoder();
const byBytes = (a: string, b: string) => Buffer.compare(encoder.encode(a), encoder.encode(b));
const lowerAscii = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
const skipped = (name: string) => SKIPPED_NAMES.has(name) || SKIPPED_SUFFIXES.some((s) => lowerAscii(name).endsWith(s));

/** Components as the host reads them: a leading "/" is one, "" and later "." are dropped. */
function components(text: string): string[] {
  const parts = text.startsWith('/') ? ['/'] : [];
  for (const part of text.split('/')) if (part && !(part === '.' && parts.length > 0)) parts.push(part);
  return parts;
}

function relative(path: string): void {
  const parts = components(path);
  if (!path || /[\\:]/.test(path) || !parts.length || parts[0] === '/' || parts[0] === '.' || parts.includes('..')) {
    throw BAD_PATH;
  }
}

const segments = (path: string) => path.split('/').filter((s) => s && s !== '.');
const under = (path: string[], folder: string[]) => path.length >= folder.length && folder.every((s, i) => path[i] === s);

interface Snapshot {
  info: PrivateTemplate;
  files: Map<string, Uint8Array>; // without template.json
  folders: string[];
  mainIsUtf8: boolean;
}

function metadataOf(bytes: Uint8Array): Record<string, unknown> {
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  const value: unknown = JSON.parse(text);
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new Error('invalid type, expected struct Metadata');
  const keys = [...text.matchAll(/"((?:[^"\\]|\\.)*)"\s*:/g)].map((m) => m[1]);
  if (new Set(keys).size !== keys.length) throw new Error('duplicate field');
  for (const [key, field] of Object.entries(value)) {
    if (!METADATA_KEYS.includes(key)) throw new Error(`unknown field \`${key}\``);
    if (key === 'tags') {
      if (!Array.isArray(field) || field.some((t) => typeof t !== 'string')) throw new Error('invalid type for `tags`');
    } else if (field !== null && typeof field !== 'string') {
      throw new Error(`invalid type for \`${key}\``);
    }
  }
  return value as Record<string, unknown>;
}

export function createFakeTemplates(disk: TemplateDisk) {
  const library = `${disk.home}/.dazazuridur/templates`;

  const snapshot = (id: string): Snapshot => {
    if (!id.startsWith('private:')) throw UNKNOWN;
    const rest = id.slice('private:'.length);
    const parts = components(rest);
    if (!rest || parts.length !== 1) throw UNKNOWN;
    relative(rest);
    const name = parts[0];
    const folder = `${library}/${name}`;
    if (disk.isFile(folder)) throw 'Template must be a directory, not a symlink';
    if (!disk.exists(folder)) throw 'Template is unavailable: No such file or directory';

    const walked = (relativePath: string) => relativePath.split('/').every((n) => !skipped(n));
    const files = new Map<string, Uint8Array>();
    for (const [path, bytes] of disk.filesBelow(folder)) {
      if (!walked(path)) continue;
      relative(path);
      files.set(path, bytes);
    }
    const folders = disk.foldersBelow(folder).filter(walked).sort(byBytes);
    const digest = createHash('sha1');
    const length = (n: number) => {
      const bytes = Buffer.alloc(8);
      bytes.writeBigUInt64LE(BigInt(n));
      digest.update(bytes);
    };
    for (const path of [...files.keys()].sort(byBytes)) {
      const key = encoder.encode(path);
      length(key.length);
      digest.update(key);
      length(files.get(path)!.length);
      digest.update(files.get(path)!);
    }
    for (const path of folders) {
      const key = encoder.encode(path);
      length(key.length);
      digest.update(key);
    }

    let metadata: Record<string, unknown> = {};
    const metadataBytes = files.get('template.json');
    if (metadataBytes) {
      try {
        metadata = metadataOf(metadataBytes);
      } catch (error) {
        throw `Invalid template.json: ${(error as Error).message}`;
      }
    }
    const tex = [...files.keys()].sort(byBytes).filter((p) => lowerAscii(p).endsWith('.tex'));
    let mainFile: string;
    if (typeof metadata.mainFile === 'string') {
      relative(metadata.mainFile);
      if (!tex.includes(metadata.mainFile)) throw 'mainFile must name an existing .tex file';
      mainFile = metadata.mainFile;
    } else {
      const classLine = (p: string) =>
        new TextDecoder().decode(files.get(p)).split('\n').some((line) => line.split('%')[0].includes('\\documentclass'));
      const candidates = tex.filter(classLine);
      if (candidates.length === 1) mainFile = candidates[0];
      else if (tex.length === 1) mainFile = tex[0];
      else throw tex.length === 0 ? 'Add a .tex file to this folder' : 'Several main documents found; set mainFile in template.json';
    }
    const category = typeof metadata.category === 'string' ? metadata.category : 'starter';
    if (!CATEGORIES.has(category)) throw 'Unknown category in template.json';
    files.delete('template.json');
    let mainIsUtf8 = true;
    try {
      new TextDecoder('utf-8', { fatal: true }).decode(files.get(mainFile));
    } catch {
      mainIsUtf8 = false;
    }
    const named = typeof metadata.name === 'string' && /[^\s\u0085]/u.test(metadata.name) ? metadata.name : name;
    return {
      info: {
        id: `private:${name}`,
        name: named,
        description: typeof metadata.description === 'string' ? metadata.description : '',
        category,
        tags: Array.isArray(metadata.tags) ? (metadata.tags as string[]) : [],
        mainFile,
        revision: digest.digest('hex'),
      },
      files,
      folders,
      mainIsUtf8,
    };
  };

  const checked = (id: string, revision: string) => {
    const taken = snapshot(id);
    if (taken.info.revision !== revision) throw CHANGED;
    return taken;
  };

  return {
    template_list(): TemplateLibrary {
      const out: TemplateLibrary = { root: library, templates: [], issues: [] };
      const tops = new Set<string>();
      for (const folder of disk.foldersBelow(library)) tops.add(folder.split('/')[0]);
      for (const name of tops) {
        if (name.startsWith('.')) continue;
        try {
          out.templates.push(snapshot(`private:${name}`).info);
        } catch (error) {
          out.issues.push({ folder: name, message: String(error) });
        }
      }
      out.templates.sort(
        (a, b) => byBytes(lowerAscii(a.name), lowerAscii(b.name)) || byBytes(a.id, b.id),
      );
      out.issues.sort((a, b) => byBytes(a.folder, b.folder));
      return out;
    },

    template_preview(args: Record<string, unknown>): TemplatePreview {
      const taken = checked(String(args.id), String(args.revision));
      if (!taken.mainIsUtf8) throw 'Main document must be UTF-8';
      const pdf = Buffer.from(`%PDF-1.5\n% fake preview of ${taken.info.id}\n%%EOF\n`);
      return { pdfBase64: pdf.toString('base64'), revision: createHash('sha1').update(pdf).digest('hex') };
    },

    template_create_project(args: Record<string, unknown>): TemplateProject {
      const taken = checked(String(args.id), String(args.revision));
      const destination = String(args.destination);
      const parts = segments(destination);
      if (!destination.startsWith('/') || parts.includes('..')) throw 'Destination must be an absolute project path';
      if (under(parts, segments(library))) throw 'Choose a destination outside the template library';
      if (!parts.length) throw 'Invalid destination';
      const root = `/${parts.join('/')}`;
      if (disk.exists(root)) throw EXISTS;
      disk.makeFolder(root);
      for (const folder of taken.folders) disk.makeFolder(`${root}/${folder}`);
      for (const [path, bytes] of taken.files) disk.writeFile(`${root}/${path}`, bytes);
      return { project: disk.register(root), mainFile: taken.info.mainFile };
    },
  };
}
