// The file tree's rules, free of the page: building the tree, item keys,
// selections, what a deletion or move covers, and the name clash test.
import type { FileType } from '@/lib/fileAccess';

export interface TreeFile {
  id: string;
  name: string;
  relativePath: string;
  type: FileType;
  isDirty: boolean;
}

export interface TreeNode {
  name: string;
  relativePath: string;
  type: 'folder' | 'file';
  children: TreeNode[];
  file?: TreeFile;
}

export interface Item {
  type: 'file' | 'folder';
  path: string;
}

export const ROOT_TARGET = '__root__';

const lastSegment = (p: string) => p.slice(p.lastIndexOf('/') + 1);
export const parentFolder = (p: string) => (p.includes('/') ? p.slice(0, p.lastIndexOf('/')) : '');

// One collator for every comparison: localeCompare builds its own each call.
const byName = new Intl.Collator().compare;

export function buildTree(folders: readonly string[], files: readonly TreeFile[]): TreeNode[] {
  const top: TreeNode[] = [];
  const byPath = new Map<string, TreeNode>();
  const folderNode = (path: string): TreeNode => {
    const known = byPath.get(path);
    if (known) return known;
    const node: TreeNode = { name: lastSegment(path), relativePath: path, type: 'folder', children: [] };
    byPath.set(path, node);
    const parent = parentFolder(path);
    (parent ? folderNode(parent).children : top).push(node);
    return node;
  };
  for (const f of folders) if (f) folderNode(f);
  for (const file of files) {
    const parent = parentFolder(file.relativePath);
    const node: TreeNode = { name: file.name, relativePath: file.relativePath, type: 'file', children: [], file };
    (parent ? folderNode(parent).children : top).push(node);
  }
  const sort = (nodes: TreeNode[]) => {
    nodes.sort((a, b) => (a.type === b.type ? byName(a.name, b.name) : a.type === 'folder' ? -1 : 1));
    for (const n of nodes) sort(n.children);
  };
  sort(top);
  return top;
}

/** A row of the tree as shown: a node, its depth, and the folder a drop onto it lands in (null: the root). */
export interface TreeRow {
  node: TreeNode;
  depth: number;
  dropFolder: string | null;
}

/** The rows shown, in order: every node whose folders are all open. */
export function visibleRows(tree: readonly TreeNode[], expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number, parent: string | null) => {
    for (const node of nodes) {
      const folder = node.type === 'folder';
      rows.push({ node, depth, dropFolder: folder ? node.relativePath : parent });
      if (folder && expanded.has(node.relativePath)) walk(node.children, depth + 1, node.relativePath);
    }
  };
  walk(tree, 0, null);
  return rows;
}

/** The rows to mount for a viewport over rows of one height: those in view and `overscan` more on each side. */
export function rowWindow(scrollTop: number, viewHeight: number, rowHeight: number, count: number, overscan: number): { first: number; last: number } {
  // A list that shrank under a view scrolled far down (a folder closed, files
  // removed) is shown from where the browser puts the view: its last screenful.
  scrollTop = Math.max(0, Math.min(scrollTop, count * rowHeight - viewHeight));
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return { first: Math.min(first, last), last };
}

export const itemKey = (item: Item) => `${item.type}:${item.path}`;

export function parseItemKey(key: string): Item | null {
  const colon = key.indexOf(':');
  const type = key.slice(0, colon);
  const path = key.slice(colon + 1);
  if (colon < 0 || (type !== 'file' && type !== 'folder') || !path) return null;
  return { type, path };
}

export interface ProjectPaths {
  files: readonly string[];
  folders: readonly string[];
}

export function itemExists(item: Item, project: ProjectPaths): boolean {
  return item.type === 'file' ? project.files.includes(item.path) : project.folders.includes(item.path);
}

/** Drops keys that name no existing item. */
export function pruneSelection(selection: ReadonlySet<string>, project: ProjectPaths): Set<string> {
  return new Set(
    [...selection].filter((key) => {
      const item = parseItemKey(key);
      return !!item && itemExists(item, project);
    }),
  );
}

/** The selected items that still exist when `item` is among them, otherwise `item` alone. */
export function effectiveSelection(item: Item, selection: ReadonlySet<string>, project: ProjectPaths): Item[] {
  if (!selection.has(itemKey(item))) return [item];
  return [...selection].map(parseItemKey).filter((i): i is Item => !!i && itemExists(i, project));
}

/** Whether a path is the folder or inside it. */
export const inside = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`);

/** Folders by increasing length without those inside another, then files outside every taken folder. */
export function normalizeItems(items: readonly Item[]): { folders: string[]; files: string[] } {
  const folders: string[] = [];
  for (const f of items.filter((i) => i.type === 'folder').map((i) => i.path).sort((a, b) => a.length - b.length)) {
    if (!folders.some((taken) => inside(f, taken))) folders.push(f);
  }
  const files = [...new Set(items.filter((i) => i.type === 'file').map((i) => i.path))].filter((p) => !folders.some((taken) => inside(p, taken)));
  return { folders, files };
}

/** The project files a normalised set covers. */
export function coveredFiles(set: { folders: string[]; files: string[] }, projectFiles: readonly string[]): string[] {
  const covered = new Set(set.files);
  for (const p of projectFiles) if (set.folders.some((folder) => p.startsWith(`${folder}/`))) covered.add(p);
  return [...covered];
}

/** A deletion never takes the last files of a project. */
export function deletionAllowed(items: readonly Item[], projectFiles: readonly string[]): boolean {
  if (items.length === 0) return false;
  return coveredFiles(normalizeItems(items), projectFiles).length < projectFiles.length;
}

/** Whether a name clashes in a folder: exact on Linux, without regard to case where the platform ignores it. */
export function nameClashes(folder: string, name: string, project: ProjectPaths, ignoreCase: boolean): boolean {
  const candidate = folder ? `${folder}/${name}` : name;
  const same = (a: string) => (ignoreCase ? a.toLowerCase() === candidate.toLowerCase() : a === candidate);
  return project.files.some(same) || project.folders.some(same);
}

export function platformIgnoresCase(platform: string): boolean {
  return platform.startsWith('Mac') || platform.startsWith('Win');
}

/** A new file's name: trimmed, with ".tex" added unless it ends in an extension. */
export function newFileName(raw: string): string {
  const name = raw.trim();
  return /\.\w+$/.test(name) ? name : `${name}.tex`;
}

export function newFileKind(name: string): 'image' | 'tex' {
  return /\.(png|jpe?g|gif|svg|bmp|webp)$/i.test(name) ? 'image' : 'tex';
}

/** Whether a move of these items into `destination` (null: the root) makes sense at all. */
export function moveAllowed(set: { folders: string[] }, destination: string | null): boolean {
  return !(destination !== null && set.folders.some((f) => inside(destination, f)));
}
