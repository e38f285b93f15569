// Reads and writes of project files. Every write carries the revision this page
// last read or wrote for the file, so the host refuses to overwrite a change it
// has not seen.
import { BackendApi, type FileTarget, type ProjectRecord } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { base64ToBytes, bytesToBase64, decodeUtf8Strict, encodeUtf8 } from './bytes';
import { exists, joinPath, readFile } from './shell';

const log = createLogger('fs');

export const NOT_IN_PROJECT = 'File is not in a registered project';
export const READ_BEFORE_WRITE = 'Read the file before updating it';
export const UNKNOWN_PROJECT = 'Unknown project';

export const LARGE_FILE_BYTES = 1024 * 1024;

export type FileType = 'tex' | 'bib' | 'pdf' | 'image' | 'style' | 'other';
export type FileRef = FileTarget;

const ARTEFACT_EXTENSIONS = [
  '.aux', '.log', '.out', '.toc', '.lof', '.lot', '.fls', '.fdb_latexmk', '.synctex.gz', '.synctex', '.blg', '.bbl',
  '.nav', '.snm', '.vrb', '.run.xml', '.bcf', '.pyc', '.pyo', '.pyd', '.o', '.obj', '.so', '.dylib', '.dll',
];
const IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.gif', '.svg', '.bmp', '.webp'];
const STYLE_EXTENSIONS = ['.sty', '.cls', '.bst', '.def', '.cfg', '.fd', '.dtx', '.ins'];
const IMAGE_PATH_EXTENSIONS = [...IMAGE_EXTENSIONS, '.eps', '.tif', '.tiff'];

const endsWithAny = (lower: string, list: string[]) => list.some((ext) => lower.endsWith(ext));

export function classifyFile(relativePath: string): FileType | null {
  const lower = relativePath.toLowerCase();
  if (endsWithAny(lower, ARTEFACT_EXTENSIONS)) return null;
  if (lower.endsWith('.tex') || lower.endsWith('.ltx')) return 'tex';
  if (lower.endsWith('.bib')) return 'bib';
  if (lower.endsWith('.pdf')) return 'pdf';
  if (endsWithAny(lower, IMAGE_EXTENSIONS)) return 'image';
  if (endsWithAny(lower, STYLE_EXTENSIONS)) return 'style';
  return 'other';
}

export function isHiddenPath(relativePath: string): boolean {
  return relativePath.split('/').some((seg) => seg.startsWith('.') && seg !== '.' && seg !== '..');
}

export function isImagePath(path: string): boolean {
  return endsWithAny(path.toLowerCase(), IMAGE_PATH_EXTENSIONS);
}

const registeredProjects = new Map<string, ProjectRecord>();
const revisionCache = new Map<string, string>();

const trimRoot = (root: string) => root.trim().replace(/[/\\]+$/, '');
const cacheKey = (ref: FileRef) => `${ref.projectId}:${ref.path}`;

export function cachedRevision(ref: FileRef): string | undefined {
  return revisionCache.get(cacheKey(ref));
}

export function rememberRevision(ref: FileRef, revision: string): void {
  revisionCache.set(cacheKey(ref), revision);
}

export function registeredProjectFor(root: string): ProjectRecord | undefined {
  return registeredProjects.get(trimRoot(root));
}

export async function registerProjectRoot(root: string): Promise<ProjectRecord> {
  const record = await BackendApi.projects.register(root);
  // A project whose folder moved keeps its id: forget the old root.
  for (const [key, value] of registeredProjects) {
    if (value.id === record.id) registeredProjects.delete(key);
  }
  registeredProjects.set(trimRoot(root), record);
  return record;
}

/** Where the host serves files of granted folders to the page (images too large for a data URL). */
export const FILE_ROUTE = 'lumora://app/__file';

/** The address at which the host serves a project file; "Unknown project" for an unregistered id. */
export function fileAssetUrl(ref: FileRef): string {
  const root = [...registeredProjects.entries()].find(([, record]) => record.id === ref.projectId)?.[0];
  if (root === undefined) throw new Error(UNKNOWN_PROJECT);
  const absolute = ref.path ? `${root}/${ref.path}` : root;
  return FILE_ROUTE + absolute.split('/').map(encodeURIComponent).join('/');
}

export function toFileRef(path: string | FileRef): FileRef {
  if (typeof path !== 'string') return path;
  const roots = [...registeredProjects.entries()].sort((a, b) => b[0].length - a[0].length);
  for (const [root, record] of roots) {
    if (path === root || path.startsWith(`${root}/`) || path.startsWith(`${root}\\`)) {
      const rel = path.slice(root.length).replace(/^[/\\]+/, '').replace(/\\/g, '/');
      return { projectId: record.id, path: rel };
    }
  }
  throw new Error(NOT_IN_PROJECT);
}

export interface ListedFile {
  relativePath: string;
  ref: FileRef;
  type: FileType;
  fileSize: number;
  diskToken: string;
}

export async function listProjectFiles(root: string): Promise<{ folders: string[]; files: ListedFile[] }> {
  const project = registeredProjectFor(root) ?? (await registerProjectRoot(root));
  const listing = await BackendApi.files.list(project.id);
  const folders = (listing.folders ?? []).filter((f) => !isHiddenPath(f));
  const files: ListedFile[] = [];
  for (const f of listing.files ?? []) {
    if (isHiddenPath(f.path)) continue;
    const type = classifyFile(f.path);
    if (!type) continue;
    files.push({
      relativePath: f.path,
      ref: { projectId: project.id, path: f.path },
      type,
      fileSize: f.size,
      diskToken: f.changeToken,
    });
  }
  return { folders, files };
}

export async function readProjectBytes(path: string | FileRef): Promise<Uint8Array> {
  const ref = toFileRef(path);
  const result = await BackendApi.files.read(ref);
  rememberRevision(ref, result.revision);
  return base64ToBytes(result.bytesBase64);
}

export async function writeProjectBytes(path: string | FileRef, bytes: Uint8Array): Promise<void> {
  const ref = toFileRef(path);
  const expected = cachedRevision(ref);
  if (expected === undefined) throw new Error(READ_BEFORE_WRITE);
  const revision = await BackendApi.files.write(ref, bytesToBase64(bytes), expected);
  rememberRevision(ref, String(revision));
}

export async function readProjectText(path: string | FileRef): Promise<string> {
  return decodeUtf8Strict(await readProjectBytes(path));
}

export async function writeProjectText(path: string | FileRef, text: string): Promise<void> {
  await writeProjectBytes(path, encodeUtf8(text));
}

const MIME_BY_EXTENSION: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  svg: 'image/svg+xml',
  bmp: 'image/bmp',
  webp: 'image/webp',
};

export function imageMimeType(relativePath: string): string {
  const dot = relativePath.lastIndexOf('.');
  const ext = dot < 0 ? 'png' : relativePath.slice(dot + 1).toLowerCase();
  return MIME_BY_EXTENSION[ext] ?? 'image/png';
}

export async function readProjectImage(path: string | FileRef): Promise<string> {
  const ref = toFileRef(path);
  const bytes = await readProjectBytes(ref);
  return `data:${imageMimeType(ref.path)};base64,${bytesToBase64(bytes)}`;
}

export async function createProjectTextFile(root: string, relativePath: string, text: string): Promise<FileRef> {
  const ref = toFileRef(joinPath(trimRoot(root), relativePath));
  const revision = await BackendApi.files.write(ref, bytesToBase64(encodeUtf8(text)), null);
  rememberRevision(ref, String(revision));
  return ref;
}

/** Splits "a/b.c" into stem and extension; a leading dot of the name is not an extension. */
export function splitExtension(relativePath: string): [string, string] {
  const slash = relativePath.lastIndexOf('/');
  const dot = relativePath.lastIndexOf('.');
  if (dot > slash + 1) return [relativePath.slice(0, dot), relativePath.slice(dot)];
  return [relativePath, ''];
}

export async function uniqueRelativePath(
  root: string,
  relativePath: string,
  fileExists: (absolute: string) => Promise<boolean> = exists,
  now: () => number = Date.now,
): Promise<string> {
  const base = trimRoot(root);
  if (!(await fileExists(joinPath(base, relativePath)))) return relativePath;
  const [stem, ext] = splitExtension(relativePath);
  for (let n = 1; n <= 99; n++) {
    const candidate = `${stem} (${n})${ext}`;
    if (!(await fileExists(joinPath(base, candidate)))) return candidate;
  }
  return `${stem} (${now()})${ext}`;
}

export async function importExternalFile(root: string, sourcePath: string, wantedRelativePath: string): Promise<string> {
  const project = await registerProjectRoot(root);
  const chosen = await uniqueRelativePath(root, wantedRelativePath);
  const bytes = await readFile(sourcePath);
  // The revision is not kept: the file must be read before it may be updated.
  await BackendApi.files.write({ projectId: project.id, path: chosen }, bytesToBase64(bytes), null);
  return chosen;
}

export async function deleteProjectFile(path: string | FileRef): Promise<void> {
  const ref = toFileRef(path);
  log.debug(`Deleting file: ${ref.path}`);
  await BackendApi.files.mutate(ref, 'delete');
}

export async function deleteProjectFolder(path: string | FileRef): Promise<void> {
  const ref = toFileRef(path);
  log.debug(`Deleting folder: ${ref.path}`);
  await BackendApi.files.mutate(ref, 'delete');
}

export async function renameProjectPath(from: string | FileRef, to: string | FileRef): Promise<void> {
  const a = toFileRef(from);
  const b = toFileRef(to);
  log.debug(`Renaming: ${a.path} → ${b.path}`);
  await BackendApi.files.mutate(a, 'rename', b.path);
  const revision = revisionCache.get(cacheKey(a));
  if (revision !== undefined) revisionCache.set(cacheKey(b), revision);
  revisionCache.delete(cacheKey(a));
}

export async function makeProjectFolder(path: string | FileRef): Promise<void> {
  await BackendApi.files.mutate(toFileRef(path), 'mkdir');
}

const UPLOAD_FOLDER_NAMES = ['lumora-uploads', 'figures', 'images', 'graphics', 'img', 'figs'];

export function chooseUploadsFolder(folders: string[], files: string[]): string {
  const depth = (p: string) => p.split('/').length;
  const sorted = [...folders].sort((a, b) => depth(a) - depth(b) || a.localeCompare(b));
  const last = (p: string) => (p.split('/').pop() ?? '').toLowerCase();
  for (const name of UPLOAD_FOLDER_NAMES) {
    const hit = sorted.find((f) => last(f) === name);
    if (hit) return hit;
  }
  const imageFolders = new Set(
    files.filter((f) => f.includes('/') && isImagePath(f)).map((f) => f.slice(0, f.lastIndexOf('/'))),
  );
  const withImages = sorted.find(
    (f) => imageFolders.has(f) && f !== 'attachments' && !f.startsWith('attachments/'),
  );
  return withImages ?? 'lumora-uploads';
}

/** Tests start from empty maps. */
export function resetFileAccessForTests(): void {
  registeredProjects.clear();
  revisionCache.clear();
}
