// A fake `window.__LUMORA__` for unit tests: an in-memory disk with real SHA-1
// revisions, and the host's commands and project operations answered as the
// host answers them today: the same arguments, the same checks in the same
// order, the same texts. tests/contract/requests.json holds the contract both
// must keep (web/src/api/contract.test.ts runs it against this fake).
import { createHash, randomUUID } from 'node:crypto';
import { ErrorKind, HostError, type HostReply, type LumoraBridge } from '@/lib/host';
import { ArgumentError, commandWording, isCanonicalBase64, operationWording, readArgs } from '@/api/args';
import {
  COMMANDS,
  isCommandName,
  isOperationName,
  OPERATIONS,
  type ArgKind,
  type CommandName,
  type CommandResult,
  type OperationName,
} from '@/api/commands';
import type { FileListing, FileRead, ProjectPreviewRecord, ProjectRecord, SnapshotInfo } from '@/api/types';
import { AGENT_NOT_FOUND } from '@/environment/agentInstall';
import { createFakeTemplates } from './fakeTemplates';
import { fakeSyncHandlers } from './fakeSync';
import { createFakeSkills, DEFAULT_SKILLS_OPTIONS, type FakeSkillsOptions } from './fakeSkills';
import { createFakeEnvironment, ENVIRONMENT_TEXTS } from '@/test/fakeEnvironment';

export interface Call {
  kind: 'invoke' | 'shell';
  name: string;
  args: Record<string, unknown> | undefined;
}

export interface FakeHostOptions {
  /** Absolute folder → relative path → bytes. The folders exist; none is registered yet. */
  projects?: Record<string, Record<string, Uint8Array | string>>;
  /** Absolute path → bytes: more files on the fake disk. */
  disk?: Record<string, Uint8Array | string>;
  /** The home folder; private templates are folders of the disk under <home>/.dazazuridur/templates. */
  home?: string;
  /** Replies for commands, project operations or shell operations, in place of the fake's own answer. */
  replies?: Record<string, (args: Record<string, unknown> | undefined) => unknown>;
  /** The home folder and outside skills repository of the skills commands. */
  skills?: Partial<FakeSkillsOptions>;
}

/** The project's files, relative path → bytes, as they are on the fake disk now. */
export interface ProjectFiles {
  get(root: string): Map<string, Uint8Array> | undefined;
}

export interface FakeHost extends LumoraBridge {
  calls: Call[];
  files: ProjectFiles;
  tokens: Map<string, number>;
  /** Replaces a file on disk as another program would. */
  writeOnDisk(root: string, path: string, content: Uint8Array | string): void;
  deleteOnDisk(root: string, path: string): void;
  emit(event: string, payload: unknown): void;
  /** Makes the next calls of a command fail with this error value. */
  failNext(command: string, error: unknown, times?: number): void;
  /** Holds every project_write until `release` is called. */
  holdWrites(): { release: () => void };
  callsOf(name: string): Call[];
}

// The host's texts.
const ENOENT = 'No such file or directory';
const EISDIR = 'Is a directory';
const EEXIST = 'File exists';
const EINVAL = 'Invalid argument';
const UNKNOWN_PROJECT = 'Unknown project';
const NOT_A_DIRECTORY = 'Project must be a directory';
const EXPECTED_RELATIVE = 'Expected a project-relative path';
const UNSUPPORTED = 'Unsupported project service';
const CHANGED_ON_DISK = 'File changed on disk. Reload before saving.';
const INVALID_PROPOSAL_ID = 'Invalid proposal id';
const INVALID_PROJECT_ID = 'Invalid project id';
const NO_CHANGES_SELECTED = 'No changes selected';
const NO_REVIEW = 'There is no review for this project';
const NO_PENDING_REVIEW = 'Review is no longer pending';
// The one spelling of an id that names files.
const CANONICAL_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const BROKEN_GIT = 'Existing .git cannot be opened; repair it before using document history';
const BAD_OID = 'unable to parse OID - contains invalid characters';
// What history setup appends to the project's .gitignore.
const HISTORY_IGNORE =
  '\n# codex-lumora\n.dazazuridur/\n.radeverovuru/\n.lumora/\n*.pdf\n*.aux\n*.log\n*.out\n*.toc\n*.lof\n*.lot\n*.fls\n' +
  '*.fdb_latexmk\n*.synctex*\n*.bbl\n*.blg\n*.bcf\n*.run.xml\n.env*\nnode_modules/\nvenv/\n__pycache__/';
const HISTORY_IGNORED_FOLDERS = new Set(['.git', '.dazazuridur', '.radeverovuru', '.lumora', 'node_modules', 'venv', '__pycache__']);
const HISTORY_IGNORED_NAME =
  /\.(pdf|aux|log|out|toc|lof|lot|fls|fdb_latexmk|bbl|blg|bcf|run\.xml)$|\.synctex|^\.env/;
// The agent bridge's texts: the fake host has no agent installed.
const CODEX_NOT_FOUND = AGENT_NOT_FOUND;
const CODEX_INVALID_PATH = 'The Codex path must be the absolute path of an executable file';
const UNKNOWN_PROJECT_SESSION = 'Unknown project session';
// Folders that a listing never walks into, besides hidden ones.
const LEFT_OUT_FOLDERS = new Set(['env', 'venv', 'target', '__pycache__', 'node_modules']);
const EDITORS: Record<string, string> = { cursor: 'Cursor', vscode: 'VS Code', zed: 'Zed', sublime: 'Sublime Text' };

const sha1 = (bytes: Uint8Array) => createHash('sha1').update(bytes).digest('hex');
// A built PDF as the host sends it: base64 text beside its revision.
const builtPdf = (bytes: Uint8Array) => ({ pdfBase64: Buffer.from(bytes).toString('base64'), revision: sha1(bytes) });
const toBytes = (v: Uint8Array | string) => (typeof v === 'string' ? new TextEncoder().encode(v) : v);
const trimSlashes = (path: string) => (path.length > 1 ? path.replace(/\/+$/, '') : path);
const join = (root: string, relative: string) => (relative ? `${root === '/' ? '' : root}/${relative}` : root);
const parentOf = (path: string) => path.slice(0, Math.max(path.lastIndexOf('/'), 1));
const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
// A name without its extension; a path keeps its folders ("a/b.tex" -> "a/b").
const stemOf = (path: string) => {
  const dot = path.lastIndexOf('.');
  return dot > path.lastIndexOf('/') + 1 ? path.slice(0, dot) : path;
};

/** The host's rules for project-relative text (core/projects/paths.h). */
function isRelativeText(relative: string): boolean {
  if (/[\\:\0]/.test(relative) || relative.startsWith('/')) return false;
  let first = true;
  for (const component of relative.split('/')) {
    if (component === '..' || (component === '.' && first)) return false;
    if (component) first = false;
  }
  return true;
}

/** Relative text as one key: empty and "." components dropped. */
const normalise = (relative: string) =>
  relative
    .split('/')
    .filter((c) => c && c !== '.')
    .join('/');

/** Canonical padded base64 only, as the host decodes it. */
function decodeBase64(text: string): Uint8Array | null {
  return isCanonicalBase64(text) ? new Uint8Array(Buffer.from(text, 'base64')) : null;
}

/** Git's rules for a tag name (refs/tags/<name>). */
function isLabelName(name: string): boolean {
  if (!name || name === '@' || name.endsWith('/') || name.endsWith('.') || name.includes('..') || name.includes('@{')) return false;
  if (/[\x00-\x20\x7f~^:?*[\\]/.test(name)) return false;
  return name.split('/').every((c) => c && !c.startsWith('.') && !c.endsWith('.lock'));
}

/** One history version: a commit holding the document's files. */
interface Version {
  id: string;
  message: string;
  timestamp: number;
  changed: string[];
  files: Map<string, Uint8Array>;
}

interface History {
  versions: Version[]; // oldest first
  labels: Map<string, string>; // label → version id
}

export function createFakeHost(options: FakeHostOptions = {}): FakeHost {
  const disk = new Map<string, Uint8Array>(); // absolute path → bytes
  const folders = new Set<string>(); // folders made on purpose (others exist by holding files)
  const tokens = new Map<string, number>();
  const registry: ProjectRecord[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const failures = new Map<string, { error: unknown; times: number }>();
  const calls: Call[] = [];
  let hold: Promise<void> | null = null;
  let tokenCounter = 0;

  const put = (path: string, bytes: Uint8Array) => {
    disk.set(path, bytes);
    tokens.set(path, ++tokenCounter);
  };
  for (const [root, content] of Object.entries(options.projects ?? {})) {
    folders.add(trimSlashes(root));
    for (const [p, v] of Object.entries(content)) put(join(trimSlashes(root), normalise(p)), toBytes(v));
  }
  for (const [p, v] of Object.entries(options.disk ?? {})) put(p, toBytes(v));

  const isFile = (path: string) => disk.has(path);
  const isFolder = (path: string) => {
    if (path === '/' || folders.has(path)) return true;
    const prefix = `${path}/`;
    for (const key of disk.keys()) if (key.startsWith(prefix)) return true;
    for (const folder of folders) if (folder.startsWith(prefix)) return true;
    return false;
  };
  const exists = (path: string) => isFile(path) || isFolder(path);
  /** Every file and made folder below `path`. */
  const below = (path: string) => {
    const prefix = `${path}/`;
    return { files: [...disk.keys()].filter((k) => k.startsWith(prefix)), made: [...folders].filter((f) => f.startsWith(prefix)) };
  };
  const move = (from: string, to: string) => {
    const { files, made } = below(from);
    for (const key of files) {
      put(to + key.slice(from.length), disk.get(key)!);
      disk.delete(key);
    }
    for (const folder of made) {
      folders.delete(folder);
      folders.add(to + folder.slice(from.length));
    }
    if (disk.has(from)) {
      put(to, disk.get(from)!);
      disk.delete(from);
    }
    if (folders.delete(from) || files.length > 0) folders.add(to);
  };
  const remove = (path: string) => {
    const { files, made } = below(path);
    for (const key of files) disk.delete(key);
    for (const folder of made) folders.delete(folder);
    disk.delete(path);
    folders.delete(path);
  };
  /** mkdir -p of the folders of `relative` below `root`. */
  const makeFolders = (root: string, relative: string) => {
    let path = root;
    for (const component of relative.split('/').filter(Boolean)) {
      path = join(path, component);
      if (isFile(path)) throw EEXIST;
      folders.add(path);
    }
  };

  const environment = createFakeEnvironment({
    put,
    isFile,
    exists,
    emit: (event, payload) => {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
  });

  // The registry.
  const canonicalFolder = (root: string) => {
    if (root === '') throw EINVAL;
    const path = trimSlashes(root);
    if (!path.startsWith('/')) throw ENOENT;
    if (isFile(path)) throw NOT_A_DIRECTORY;
    if (!isFolder(path)) throw ENOENT;
    return path;
  };
  const project = (projectId: string) => {
    const found = registry.find((p) => p.id === projectId);
    if (!found) throw UNKNOWN_PROJECT;
    return found;
  };
  /** A project path: checked like `resolve`, then made one key. */
  const resolve = (root: string, relative: string) => {
    if (!isRelativeText(relative)) throw EXPECTED_RELATIVE;
    return { key: normalise(relative), path: join(root, normalise(relative)) };
  };
  const readFile = (path: string) => {
    if (isFolder(path)) throw EISDIR;
    const bytes = disk.get(path);
    if (!bytes) throw ENOENT;
    return bytes;
  };

  const listing = (root: string): FileListing => {
    const walked = (relative: string) =>
      !relative
        .split('/')
        .slice(0, -1)
        .some((folder) => folder.startsWith('.') || LEFT_OUT_FOLDERS.has(folder));
    const visibleFolder = (relative: string) =>
      !relative.split('/').some((folder) => folder.startsWith('.') || LEFT_OUT_FOLDERS.has(folder));
    const files: FileListing['files'] = [];
    const found = new Set<string>();
    const addFolders = (relative: string) => {
      const parts = relative.split('/');
      for (let i = 1; i <= parts.length; i++) {
        const folder = parts.slice(0, i).join('/');
        if (visibleFolder(folder)) found.add(folder);
      }
    };
    const { files: paths, made } = below(root);
    for (const path of paths) {
      const relative = path.slice(root.length + 1);
      if (!walked(relative)) continue;
      const bytes = disk.get(path)!;
      files.push({ changeToken: String(tokens.get(path)), path: relative, size: bytes.length });
      if (relative.includes('/')) addFolders(relative.slice(0, relative.lastIndexOf('/')));
    }
    for (const folder of made) addFolders(folder.slice(root.length + 1));
    return { files, folders: [...found] };
  };

  const preview = (root: string): ProjectPreviewRecord => {
    const candidates = listing(root).files.map((f) => f.path);
    const build = `${root}/.lumora/build/`;
    for (const key of disk.keys()) if (key.startsWith(build) && !key.slice(build.length).includes('/')) candidates.push(key.slice(root.length + 1));
    const extension = (name: string) => (name.lastIndexOf('.') > 0 ? name.slice(name.lastIndexOf('.') + 1) : '');
    const stem = stemOf;
    const priority = (p: string) => (p === 'main.tex' ? 0 : p === 'document.tex' ? 1 : 2);
    const texFiles = candidates
      .filter((p) => ['tex', 'ltx'].includes(extension(baseName(p))))
      .sort((a, b) => priority(a) - priority(b) || (a < b ? -1 : a > b ? 1 : 0));
    const texStems = new Set(texFiles.map((p) => stem(baseName(p))));
    const rank = (p: string) =>
      p.startsWith('.lumora/build/') ? 0 : texStems.has(stem(baseName(p))) ? 1 : p.includes('/') ? 3 : 2;
    const pdfs = candidates
      .filter((p) => p.toLowerCase().endsWith('.pdf') && (disk.get(join(root, p))?.length ?? 0) > 0)
      .sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0))
      .map((p) => ({ path: p, revision: `${disk.get(join(root, p))!.length}:0.000000000` }));
    return { createdAt: null, pdfs, texFiles };
  };

  const register = (folder: string) => {
    const root = canonicalFolder(folder);
    const known = registry.find((p) => p.root === root);
    if (known) return { ...known };
    const record = { id: randomUUID(), root, name: baseName(root) || root };
    registry.push(record);
    return { ...record };
  };

  const templates = createFakeTemplates({
    home: trimSlashes(options.home ?? '/home/ada'),
    filesBelow: (folder) => {
      const out = new Map<string, Uint8Array>();
      for (const key of below(folder).files) out.set(key.slice(folder.length + 1), disk.get(key)!);
      return out;
    },
    foldersBelow: (folder) => {
      const found = new Set<string>();
      const { files, made } = below(folder);
      for (const path of [...made, ...files.map(parentOf)]) {
        for (let at = path; at.startsWith(`${folder}/`); at = parentOf(at)) found.add(at.slice(folder.length + 1));
      }
      return [...found];
    },
    isFile,
    exists,
    writeFile: put,
    makeFolder: (path) => makeFolders('/', path),
    register,
  });

  // Document history, per project folder: versions as copies of the fake
  // disk, with the host's texts for every refusal.
  const histories = new Map<string, History>();
  const historyState = new Map<string, { includePrompt: boolean; warning: string | null }>();
  let versionCounter = 0;
  const stateOf = (root: string) => {
    const known = historyState.get(root) ?? { includePrompt: false, warning: null };
    historyState.set(root, known);
    return known;
  };
  const historyOf = (root: string) => {
    const found = histories.get(root);
    if (!found) throw `Failed to open document repository: could not find repository from '${root}'`;
    return found;
  };
  const tracked = (root: string) => {
    const files = new Map<string, Uint8Array>();
    for (const path of below(root).files) {
      const relative = path.slice(root.length + 1);
      const parts = relative.split('/');
      if (parts.slice(0, -1).some((folder) => HISTORY_IGNORED_FOLDERS.has(folder))) continue;
      if (HISTORY_IGNORED_NAME.test(parts[parts.length - 1])) continue;
      files.set(relative, disk.get(path)!);
    }
    return files;
  };
  const sameBytes = (a: Uint8Array | undefined, b: Uint8Array | undefined) =>
    a !== undefined && b !== undefined && a.length === b.length && a.every((v, i) => v === b[i]);
  const changedBetween = (before: Map<string, Uint8Array>, after: Map<string, Uint8Array>) =>
    [...new Set([...before.keys(), ...after.keys()])].filter((p) => !sameBytes(before.get(p), after.get(p))).sort();
  const commit = (history: History, message: string, files: Map<string, Uint8Array>, changed: string[]) => {
    const id = sha1(new TextEncoder().encode(`${++versionCounter}\0${message}`));
    const version = { id, message, timestamp: Math.floor(Date.now() / 1000), changed, files };
    history.versions.push(version);
    return version;
  };
  const info = (history: History, v: Version): SnapshotInfo => ({
    changed_files: [...v.changed],
    id: v.id,
    labels: [...history.labels].filter(([, id]) => id === v.id).map(([label]) => label).sort(),
    message: v.message,
    timestamp: v.timestamp,
  });
  const recordVersion = (root: string, history: History, subject: string) => {
    const head = history.versions[history.versions.length - 1];
    const files = tracked(root);
    const changed = changedBetween(head.files, files);
    if (changed.length === 0) return null;
    stateOf(root).warning = null;
    return info(history, commit(history, `${subject}\n\nLumora-Operation: ${randomUUID()}`, files, changed));
  };
  // Ids read as Git reads them: hex only, a short one padded with zeros.
  const versionOf = (history: History, id: string, invalid: string, notFound = 'Commit not found: ') => {
    if (!/^[0-9a-fA-F]*$/.test(id)) throw `${invalid}${BAD_OID}`;
    if (id.length > 40) throw `${invalid}unable to parse OID - too long`;
    const full = id.toLowerCase().padEnd(40, '0');
    if (/^0+$/.test(full)) throw `${notFound}odb: cannot read object: null OID cannot exist`;
    const found = history.versions.find((v) => v.id === full);
    if (!found) throw `${notFound}object not found - no match for id (${full})`;
    return found;
  };
  const textOf = (bytes: Uint8Array) => {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      throw 'Binary file';
    }
  };
  const textArg = (args: unknown, key: string) => {
    const value = (args as Args | null)?.[key];
    if (typeof value !== 'string') throw `Missing ${key}`;
    return value;
  };
  const countArg = (args: unknown, key: string, fallback: number) => {
    const value = (args as Args | null)?.[key];
    return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value % 2 ** 32 : fallback;
  };
  const historyOperations: Record<string, (args: unknown, root: string) => unknown> = {
    history_init: (_args, root) => {
      if (histories.has(root)) return null;
      if (exists(join(root, '.git'))) throw BROKEN_GIT;
      const ignore = join(root, '.gitignore');
      const old = disk.get(ignore);
      put(ignore, toBytes((old ? new TextDecoder().decode(old) : '') + HISTORY_IGNORE));
      const history: History = { versions: [], labels: new Map() };
      const files = tracked(root);
      commit(history, 'docs(history): initial document\n\nLumora-Operation: initial', files, [...files.keys()].sort());
      histories.set(root, history);
      return null;
    },
    history_status: (_args, root) => {
      historyOf(root);
      const { includePrompt, warning } = stateOf(root);
      return { archivePath: null, blockedReason: null, includePrompt, pending: 0, repositoryPath: `${root}/.git/`, warning };
    },
    history_retry: () => null,
    history_set_prompt: (args, root) => {
      const enabled = (args as Args | null)?.enabled;
      if (typeof enabled !== 'boolean') throw 'Missing enabled';
      stateOf(root).includePrompt = enabled;
      return null;
    },
    history_snapshot: (args, root) => {
      const message = textArg(args, 'message');
      return recordVersion(root, historyOf(root), message);
    },
    history_list: (args, root) => {
      const history = historyOf(root);
      const limit = countArg(args, 'limit', 50);
      const offset = countArg(args, 'offset', 0);
      const changing = history.versions.filter((v) => v.changed.length > 0).reverse();
      return changing.slice(offset, offset + limit).map((v) => info(history, v));
    },
    history_diff: (args, root) => {
      const from = textArg(args, 'fromId');
      const to = textArg(args, 'toId');
      const history = historyOf(root);
      const a = versionOf(history, from, 'Invalid from_id: ');
      const b = versionOf(history, to, 'Invalid to_id: ');
      return changedBetween(a.files, b.files).map((path) => {
        const old = a.files.get(path);
        const now = b.files.get(path);
        return {
          file_path: path,
          new_content: now ? new TextDecoder().decode(now) : null,
          old_content: old ? new TextDecoder().decode(old) : null,
          status: !old ? 'added' : !now ? 'deleted' : 'modified',
        };
      });
    },
    history_file_at: (args, root) => {
      const path = textArg(args, 'filePath');
      const key = resolve(root, path).key;
      const id = textArg(args, 'snapshotId');
      const version = versionOf(historyOf(root), id, 'Invalid snapshot_id: ');
      const bytes = version.files.get(key);
      if (!bytes) throw `File not found in snapshot: the path '${key}' does not exist in the given tree`;
      return textOf(bytes);
    },
    history_restore: (args, root) => {
      const id = textArg(args, 'snapshotId');
      const history = historyOf(root);
      const version = versionOf(history, id, '', '');
      // Unrecorded changes become a version first, so the restore loses nothing.
      recordVersion(root, history, 'docs(history): checkpoint before restore');
      const subject = `docs(history): restore version ${version.id.slice(0, 8)}`;
      const current = tracked(root);
      for (const path of current.keys()) if (!version.files.has(path)) remove(join(root, path));
      for (const [path, bytes] of version.files) if (!sameBytes(current.get(path), bytes)) put(join(root, path), bytes);
      const recorded = recordVersion(root, history, subject);
      if (recorded) return recorded;
      const head = history.versions[history.versions.length - 1];
      return { changed_files: [], id: head.id, labels: [], message: subject, timestamp: head.timestamp };
    },
    history_add_label: (args, root) => {
      const id = textArg(args, 'snapshotId');
      const label = textArg(args, 'label');
      const history = historyOf(root);
      const version = versionOf(history, id, 'Invalid snapshot_id: ');
      if (!isLabelName(label)) throw `Failed to create label: '${label}' is not a valid label name`;
      if (history.labels.has(label)) throw 'Failed to create label: tag already exists';
      history.labels.set(label, version.id);
      return null;
    },
    history_remove_label: (args, root) => {
      const label = textArg(args, 'label');
      const history = historyOf(root);
      if (!history.labels.delete(label)) throw `Label not found: reference 'refs/tags/${label}' not found`;
      return null;
    },
  };
  const HISTORY_READS = new Set(['history_status', 'history_list', 'history_diff', 'history_file_at']);
  // Every history_ name goes to history; writes keep their failure as the
  // history's warning and announce it, as the host does.
  const historyService = (name: string, args: unknown, root: string, projectId: string) => {
    const run = historyOperations[name];
    let warning: string | null = null;
    try {
      if (!run) throw 'Unsupported history operation';
      return run(args, root);
    } catch (error) {
      warning = String(error);
      if (!HISTORY_READS.has(name)) stateOf(root).warning = warning;
      throw error;
    } finally {
      if (!HISTORY_READS.has(name)) host.emit('project-history', { projectId, warning });
    }
  };

  type Args = Record<string, unknown>;
  type Handler = (a: Args) => unknown;

  // The project operations, routed as the host routes them: `project` says
  // whether the project is looked up first (its error then answering). Each
  // reads its own arguments, in the host's order and words.
  interface Operation {
    project: boolean;
    run: (args: unknown, root: string, projectId: string) => unknown;
  }
  const read = (name: OperationName, args: unknown, schema: Readonly<Record<string, ArgKind>> = OPERATIONS[name].args) =>
    readArgs(schema, args, name, operationWording);
  const mainFile = (name: OperationName, args: unknown, root: string) => {
    const main = String(read(name, args).mainFile);
    resolve(root, main);
    return main;
  };
  const isPdf = (bytes: Uint8Array | undefined) =>
    bytes !== undefined && bytes.length >= 5 && new TextDecoder().decode(bytes.slice(0, 5)) === '%PDF-';
  const operations: Partial<Record<OperationName, Operation>> = {
    project_preview: { project: false, run: (_args, _root, projectId) => preview(project(projectId).root) },
    compile_latex: {
      project: true,
      run: (args, root) => {
        const main = mainFile('compile_latex', args, root);
        const limit = read('compile_latex', args).timeLimitSeconds;
        if (limit !== null && !(Number.isInteger(limit) && (limit as number) >= 1 && (limit as number) <= 86400)) {
          throw 'The compile time limit must be a whole number of seconds from 1 to 86400';
        }
        if (!isFile(join(root, normalise(main)))) {
          throw `Compilation failed\n\nNo .tex file found: "${main}". Create a document.tex or main.tex file to compile.`;
        }
        // Kept where the real pipeline keeps it, for load_existing_pdf.
        const pdf = new TextEncoder().encode('%PDF-1.5\n%%EOF\n');
        put(join(root, `.lumora/build/${stemOf(baseName(normalise(main)))}.pdf`), pdf);
        return builtPdf(pdf);
      },
    },
    load_existing_pdf: {
      project: true,
      run: (args, root) => {
        const main = normalise(mainFile('load_existing_pdf', args, root));
        for (const candidate of [`${stemOf(main)}.pdf`, `.lumora/build/${stemOf(baseName(main))}.pdf`]) {
          const bytes = disk.get(join(root, candidate));
          if (isPdf(bytes)) return builtPdf(bytes!);
        }
        return null;
      },
    },
    optimize_pdf: {
      project: true,
      run: (args) => {
        const text = (args as Args | null)?.pdfBase64;
        if (typeof text !== 'string') throw 'Missing PDF data';
        const pdf = decodeBase64(text);
        if (!pdf || !isPdf(pdf)) throw 'Invalid PDF data';
        // Nothing to optimise with: the input comes back, not reduced.
        return { exportBytes: pdf.length, originalBytes: pdf.length, pdfBase64: text, reduced: false };
      },
    },
    synctex_view: {
      project: true,
      run: (args, root) => {
        const paths = read('synctex_view', args, { mainFile: 'text', filePath: 'text' });
        resolve(root, String(paths.mainFile));
        resolve(root, String(paths.filePath));
        const line = (args as Args | null)?.line;
        if (typeof line !== 'number' || !Number.isInteger(line) || line < 1 || line > 4294967295) {
          throw 'Invalid source line';
        }
        read('synctex_view', args, { sourceLine: 'text', pdfRevision: 'text' });
        return null; // the fake disk holds no SyncTeX data
      },
    },
    synctex_edit: {
      project: true,
      run: (args) => {
        read('synctex_edit', args);
        throw 'No build found for this project';
      },
    },
    // The fake disk never holds a legacy review: nothing creates one.
    review_refresh: {
      project: true,
      run: () => {
        throw ENOENT;
      },
    },
    project_venv_status: { project: true, run: (_args, root) => environment.venvStatus(root) },
    setup_project_venv: { project: true, run: (_args, root) => environment.setupVenv(root) },
  };
  // Families that the host routes without looking the project up, and the
  // one proposal operation routed that way (a proposal names its project).
  const unlookedFamilies = ['visual_'];
  const unlookedNames = ['proposal_compile'];

  // The fake disk holds no proposals: every operation that names one reads
  // its id and generation, then fails to load it as the host does.
  const noProposal = (name: string, args: unknown) => {
    const { proposalId } = readArgs({ proposalId: 'text', generation: 'count' }, args, name, operationWording);
    if (!CANONICAL_UUID.test(String(proposalId))) throw INVALID_PROPOSAL_ID;
    throw ENOENT;
  };
  const proposalOperation = (name: OperationName): Operation => ({
    project: true,
    run: (args) => noProposal(name, args),
  });
  Object.assign(operations, {
    proposal_list: { project: true, run: () => [] },
    proposal_recover: { project: true, run: () => null },
    proposal_read: proposalOperation('proposal_read'),
    proposal_apply: proposalOperation('proposal_apply'),
    proposal_discard: proposalOperation('proposal_discard'),
    proposal_repair: proposalOperation('proposal_repair'),
    proposal_compile: { project: false, run: (args: unknown) => noProposal('proposal_compile', args) },
  });
  // The fake disk holds no review file: the report is unavailable, and every
  // other visual operation finds no pending review.
  const visualOperation = (name: string): Operation => ({
    project: false,
    run: () => {
      if (name === 'visual_report') return { state: 'unavailable' };
      throw NO_PENDING_REVIEW;
    },
  });
  // Any other "proposal_" name reaches the proposals, which refuse it only
  // once its proposal is found.
  const familyOperation = (name: string): Operation | undefined =>
    name.startsWith('visual_')
      ? visualOperation(name)
      : name.startsWith('proposal_') && !unlookedNames.includes(name)
        ? { project: true, run: (args) => noProposal(name, args) }
        : undefined;

  const projectService = (a: Args) => {
    const name = String(a.operation);
    const own = (isOperationName(name) ? operations[name] : undefined) ?? familyOperation(name);
    const lookedUp = own
      ? own.project
      : !unlookedNames.includes(name) && !unlookedFamilies.some((prefix) => name.startsWith(prefix));
    const root = lookedUp ? project(String(a.projectId)).root : '';
    const reply = options.replies?.[name];
    if (reply) return reply(a);
    if (name.startsWith('history_')) return historyService(name, a.args, root, String(a.projectId));
    if (!own) throw UNSUPPORTED;
    try {
      return own.run(a.args, root, String(a.projectId));
    } catch (error) {
      if (error instanceof ArgumentError) throw error.text;
      throw error;
    }
  };

  const skills = createFakeSkills(
    {
      read: (path) => disk.get(path),
      isFolder,
      files: () => disk.keys(),
      folders: () => folders,
      put,
      makeFolder: (path) => folders.add(path),
      remove,
      emit: (event, payload) => {
        for (const h of listeners.get(event) ?? []) h(payload);
      },
    },
    { ...DEFAULT_SKILLS_OPTIONS, ...options.skills },
  );

  const handlers: { [N in CommandName]?: (a: Args) => CommandResult<N> | Promise<CommandResult<N>> } = {
    // The desktop host's own commands.
    create_new_window: () => null,
    set_native_window_theme: () => null,
    allow_project_directory: (a) => {
      const root = trimSlashes(String(a.rootPath));
      if (root === '/') throw `Failed to allow project directory: Refusing to allow this whole folder: ${a.rootPath}`;
      if (!exists(root)) throw `Failed to allow project directory: ${ENOENT}`;
      if (!registry.some((p) => p.root === root)) throw `Failed to allow project directory: Not a registered project: ${a.rootPath}`;
      return null;
    },
    detect_editors: () => [],
    open_in_editor: (a) => {
      const name = EDITORS[String(a.editorId)];
      if (!name) throw `Unknown editor: ${a.editorId}`;
      throw `Failed to open ${name}: the fake host starts no editor`;
    },
    js_log: () => null,
    get_system_info: () => ({ os: 'linux', os_version: 'fake', arch: 'x86_64', app_version: '0.1.0' }),
    read_clipboard_file_paths: () => [],
    write_clipboard_text: () => null,
    get_desktop_color_scheme: () => 'light',
    // The agent: none is installed, and no file of the fake disk is a program.
    codex_status: () => {
      throw CODEX_NOT_FOUND;
    },
    codex_set_path: (a) => {
      if (String(a.path).trim() !== '') throw CODEX_INVALID_PATH;
      return null;
    },
    codex_account: () => {
      throw CODEX_NOT_FOUND;
    },
    codex_sessions: (a) => {
      project(String(a.projectId));
      return [];
    },
    codex_thread: () => {
      throw UNKNOWN_PROJECT_SESSION;
    },
    // A turn needs the agent: the project and the legacy review are checked
    // first, then the missing agent refuses.
    codex_send: (a) => {
      project(String(a.projectId));
      throw CODEX_NOT_FOUND;
    },
    // No chat has a session here, so nothing can be steered or interrupted.
    codex_control: () => {
      throw 'Unknown session';
    },
    // Answering starts the agent first; there is none to start.
    codex_respond: () => {
      throw CODEX_NOT_FOUND;
    },
    // Projects and files.
    project_service: projectService,
    list_default_projects: () => [],
    default_project_folders: () => ['/home/ada/Documents/Lumora'],
    project_register: (a) => register(String(a.root)),
    project_relocate: (a) => {
      const root = canonicalFolder(String(a.root));
      if (registry.some((p) => p.id !== a.projectId && p.root === root)) throw 'Directory already registered';
      const record = project(String(a.projectId));
      record.root = root;
      record.name = baseName(root);
      return { ...record };
    },
    project_rename: (a) => {
      const name = String(a.name);
      if (!name || name === '.' || name === '..' || /[/:\\]/.test(name)) throw 'Invalid directory name';
      const record = project(String(a.projectId));
      if (record.root === '/') throw 'Cannot rename filesystem root';
      const destination = join(parentOf(record.root), name);
      if (exists(destination)) throw 'Destination exists';
      move(record.root, destination);
      record.root = destination;
      record.name = name;
      return { ...record };
    },
    project_mutate: (a) => {
      const { root } = project(String(a.projectId));
      const path = String(a.path);
      const target = resolve(root, path);
      if (!path || !target.key) throw 'Cannot mutate project root through file operations';
      if (a.action === 'delete') {
        if (!exists(target.path)) throw ENOENT;
        remove(target.path);
      } else if (a.action === 'rename') {
        if (a.destination === null || a.destination === undefined) throw 'Missing destination';
        const to = resolve(root, String(a.destination));
        if (!to.key || exists(to.path)) throw 'Destination exists';
        if (!isFolder(parentOf(target.path)) || !isFolder(parentOf(to.path)) || !exists(target.path)) throw ENOENT;
        move(target.path, to.path);
      } else if (a.action === 'mkdir') {
        makeFolders(root, target.key);
      } else {
        throw 'Unknown file operation';
      }
      return null;
    },
    project_write: (a) => {
      const { root } = project(String(a.projectId));
      const target = resolve(root, String(a.path));
      if (!target.key) throw EISDIR;
      const existing = isFolder(target.path) ? readFile(target.path) : disk.get(target.path);
      const current = existing === undefined ? null : sha1(existing);
      if (current !== (a.expectedRevision ?? null)) throw new HostError(CHANGED_ON_DISK, ErrorKind.changedOnDisk);
      makeFolders(root, target.key.split('/').slice(0, -1).join('/'));
      const bytes = decodeBase64(String(a.bytesBase64))!;
      put(target.path, bytes);
      return sha1(bytes);
    },
    project_read: (a): FileRead => {
      const { root } = project(String(a.projectId));
      const target = resolve(root, String(a.path));
      const bytes = readFile(target.path);
      return { bytesBase64: Buffer.from(bytes).toString('base64'), revision: sha1(bytes) };
    },
    project_list: (a) => listing(project(String(a.projectId)).root),
    // Legacy reviews: none on the fake disk. The review file is named by the
    // id, so only its canonical spelling is accepted.
    project_review: (a) => {
      if (!CANONICAL_UUID.test(String(a.projectId))) throw INVALID_PROJECT_ID;
      return { active: false, changes: [] };
    },
    project_resolve_review: (a) => {
      if (!CANONICAL_UUID.test(String(a.projectId))) throw INVALID_PROJECT_ID;
      project(String(a.projectId));
      throw ENOENT;
    },
    project_resolve_review_batch: (a) => {
      if ((a.paths as string[]).length === 0) throw NO_CHANGES_SELECTED;
      if (!CANONICAL_UUID.test(String(a.projectId))) throw INVALID_PROJECT_ID;
      project(String(a.projectId));
      throw ENOENT;
    },
    project_discard_damaged_review: (a) => {
      if (!CANONICAL_UUID.test(String(a.projectId))) throw INVALID_PROJECT_ID;
      throw NO_REVIEW;
    },
    // LaTeX.
    detect_texlive: () => ({ available: true, engines: ['pdflatex', 'xelatex', 'lualatex'], version: 'TeX Live (fake)' }),
    // Private templates.
    template_list: () => templates.template_list(),
    template_preview: (a) => templates.template_preview(a),
    template_create_project: (a) => templates.template_create_project(a),
    // Cloud sync.
    ...fakeSyncHandlers({
      isFile,
      isFolder,
      read: (path) => disk.get(path),
      remove,
      children: (path) => {
        const prefix = `${trimSlashes(path)}/`;
        const names = new Set<string>();
        for (const key of [...disk.keys(), ...folders]) {
          if (key.startsWith(prefix)) names.add(key.slice(prefix.length).split('/')[0]);
        }
        return [...names].sort();
      },
    }),
    // Skills.
    ...skills,
    // The environment.
    environment_report: (a) => environment.report(a.baseDir as string | null | undefined),
    environment_download: (a) => environment.download(String(a.url), String(a.destPath)),
    environment_reveal: () => null,
    check_uv_status: () => environment.uvStatus(),
    install_uv: (a) => environment.installUv(a.releaseUrl as string | null | undefined),
  };

  const host: FakeHost = {
    label: 'main',
    calls,
    files: {
      get(root) {
        const base = trimSlashes(root);
        if (!isFolder(base)) return undefined;
        const out = new Map<string, Uint8Array>();
        for (const [key, bytes] of disk) if (key.startsWith(`${base}/`)) out.set(key.slice(base.length + 1), bytes);
        return out;
      },
    },
    tokens,
    async invoke(command, args) {
      calls.push({ kind: 'invoke', name: command, args });
      if (command === 'project_write' && hold) await hold;
      const failure = failures.get(command);
      if (failure && failure.times > 0) {
        failure.times--;
        throw failure.error;
      }
      const reply = command === 'project_service' ? undefined : options.replies?.[command];
      if (reply) return reply(args);
      const handler = isCommandName(command) ? (handlers[command] as Handler | undefined) : undefined;
      if (!handler || !isCommandName(command)) throw `Command ${command} not found`;
      try {
        readArgs(COMMANDS[command].args, args ?? {}, command, commandWording);
        if (command === 'environment_download' && typeof args?.expectedBytes === 'number' && args.expectedBytes < 0) {
          throw new ArgumentError(ENVIRONMENT_TEXTS.negativeBytes);
        }
        if (command === 'open_in_editor') {
          const line = args?.line;
          if (typeof line === 'number' && (line < 0 || line > 4294967295)) {
            throw new ArgumentError('invalid args `line` for command `open_in_editor`: expected a 32-bit unsigned integer');
          }
        }
      } catch (error) {
        if (error instanceof ArgumentError) throw error.text;
        throw error;
      }
      return handler(args ?? {});
    },
    async shell(op, args) {
      calls.push({ kind: 'shell', name: op, args });
      const reply = options.replies?.[op];
      if (reply) return reply(args);
      if (op === 'fs.exists') return exists(trimSlashes(String(args?.path)));
      return null;
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    writeOnDisk(root, path, content) {
      put(join(trimSlashes(root), normalise(path)), toBytes(content));
    },
    deleteOnDisk(root, path) {
      disk.delete(join(trimSlashes(root), normalise(path)));
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    failNext(command, error, times = 1) {
      failures.set(command, { error, times });
    },
    holdWrites() {
      let release = () => undefined as void;
      hold = new Promise<void>((resolve) => {
        release = () => {
          hold = null;
          resolve();
        };
      });
      return { release };
    },
    callsOf(name) {
      return calls.filter((c) => c.name === name);
    },
  };
  return host;
}

/**
 * A command's whole reply, as the real bridge's `call` gives it: a failure
 * with its kind. (The fake's `invoke` rejects with what `hostInvoke` hands on:
 * a HostError for a kind the page branches on, the plain text otherwise.)
 */
export async function fakeReply(host: FakeHost, command: string, args?: Record<string, unknown>): Promise<HostReply> {
  try {
    return { ok: true, value: await host.invoke(command, args) };
  } catch (error) {
    if (error instanceof HostError) return { ok: false, error: error.message, kind: error.kind };
    return { ok: false, error, kind: ErrorKind.failed };
  }
}

export function installFakeHost(host: FakeHost | null): void {
  (globalThis as { __LUMORA__?: unknown }).__LUMORA__ = host ?? undefined;
}
