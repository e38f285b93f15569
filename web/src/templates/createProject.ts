// Making a project from the gallery or the new-document page: the folder and
// its first files, the reference files, the first prompt, then opening it.
import { invokeCommand } from '@/entry/commands';
import { chooseUploadsFolder, importExternalFile, isImagePath, listProjectFiles } from '@/lib/fileAccess';
import { exists, joinPath, mkdir, writeTextFile } from '@/lib/shell';
import { chatStore } from '@/stores/chat';
import { documentStore } from '@/stores/document';
import { projectsStore } from '@/stores/projects';
import { projectAgentsGuide } from './agentsGuide';
import { builtinTemplate, emptyBibliography, starterSource } from './catalogue';
import type { GalleryTemplate } from './gallery';
import { newProjectPrompt, validateProjectName, type CopiedFile, type PromptOrigin } from './project';

export const DEFAULT_UPLOADS_FOLDER = 'lumora-uploads';
export const ATTACHMENTS_FOLDER = 'attachments';

export interface CreationHost {
  exists(path: string): Promise<boolean>;
  mkdir(path: string): Promise<void>;
  writeTextFile(path: string, text: string): Promise<void>;
  createFromPrivate(id: string, revision: string, destination: string): Promise<void>;
  listProject(root: string): Promise<{ folders: string[]; files: string[] }>;
  importFile(root: string, source: string, target: string): Promise<string>;
  startFirstPrompt(prompt: string): void;
  setLastProjectFolder(folder: string): void;
  addRecentProject(path: string): void;
  openProject(root: string, mainFile?: string): Promise<void>;
}

export const defaultCreationHost: CreationHost = {
  exists,
  mkdir,
  writeTextFile,
  async createFromPrivate(id, revision, destination) {
    await invokeCommand('template_create_project', { id, revision, destination });
  },
  async listProject(root) {
    const listing = await listProjectFiles(root);
    return { folders: listing.folders, files: listing.files.map((f) => f.relativePath) };
  },
  importFile: importExternalFile,
  startFirstPrompt(prompt) {
    const chat = chatStore.getState();
    chat.newSession();
    chat.setPendingInitialPrompt(prompt);
  },
  setLastProjectFolder: (folder) => projectsStore().getState().setLastProjectFolder(folder),
  addRecentProject: (path) => projectsStore().getState().addRecentProject(path),
  openProject: (root, mainFile) => documentStore.getState().openProject(root, mainFile),
};

/** The last segment of a path, after the last "/" or "\". */
function baseName(path: string): string {
  return path.split(/[/\\]/).pop() ?? path;
}

/**
 * Copies the chosen files into the new project: images into its image folder
 * (or "lumora-uploads"), everything else into "attachments". Returns the paths
 * actually written, which may carry a number when a name was taken.
 */
export async function copyReferenceFiles(host: CreationHost, folder: string, paths: readonly string[]): Promise<CopiedFile[]> {
  let imageFolder = DEFAULT_UPLOADS_FOLDER;
  if (paths.some(isImagePath)) {
    const listing = await host.listProject(folder);
    imageFolder = chooseUploadsFolder(listing.folders, listing.files);
  }
  const copied: CopiedFile[] = [];
  for (const path of paths) {
    const target = `${isImagePath(path) ? imageFolder : ATTACHMENTS_FOLDER}/${baseName(path)}`;
    copied.push({ relativePath: await host.importFile(folder, path, target) });
  }
  return copied;
}

export interface CreationRequest {
  template: GalleryTemplate | undefined;
  name: string;
  location: string | null;
  description: string;
  referenceFiles: readonly string[];
  origin: PromptOrigin;
}

/** Why the form cannot create: a text for the name field ("" when only the template or location is missing). */
export class NameProblem extends Error {}

export const FOLDER_EXISTS = 'folderExists';

async function writeUnlessPresent(host: CreationHost, path: string, text: string): Promise<void> {
  if (!(await host.exists(path))) await host.writeTextFile(path, text);
}

/**
 * Creates the project and opens it; returns its folder. Throws `NameProblem`
 * before anything is written (its message is a text for the name field, or
 * FOLDER_EXISTS), and any other failure as it came: files already written
 * stay, so nothing the user may have put there is lost.
 */
export async function createProject(host: CreationHost, request: CreationRequest): Promise<string> {
  const folderName = request.name.trim();
  const { template, location } = request;
  const problem = validateProjectName(request.name);
  if (!template || !location || problem) throw new NameProblem(problem ?? '');
  const folder = joinPath(location, folderName);
  if (await host.exists(folder)) throw new NameProblem(FOLDER_EXISTS);

  const builtin = template.source === 'builtin' ? builtinTemplate(template.id) : undefined;
  if (request.origin === 'newDocument') {
    await host.mkdir(folder);
    await writeUnlessPresent(host, joinPath(folder, 'AGENTS.md'), projectAgentsGuide);
    if (builtin) await writeUnlessPresent(host, joinPath(folder, template.mainFileName), starterSource(builtin));
    if (builtin?.hasBibliography) await writeUnlessPresent(host, joinPath(folder, 'references.bib'), emptyBibliography);
  } else {
    if (template.source === 'private') {
      await host.createFromPrivate(template.id, template.revision ?? '', folder);
    } else if (builtin) {
      await host.mkdir(folder);
      await host.writeTextFile(joinPath(folder, template.mainFileName), starterSource(builtin));
      if (builtin.hasBibliography) await host.writeTextFile(joinPath(folder, 'references.bib'), emptyBibliography);
    }
    await writeUnlessPresent(host, joinPath(folder, 'AGENTS.md'), projectAgentsGuide);
  }

  const copied = request.referenceFiles.length > 0 ? await copyReferenceFiles(host, folder, request.referenceFiles) : [];
  if (request.description.trim()) host.startFirstPrompt(newProjectPrompt(template, request.description, copied, request.origin));
  host.setLastProjectFolder(location);
  host.addRecentProject(folder);
  // The new-document page lets the document store pick the main file.
  await host.openProject(folder, request.origin === 'gallery' ? template.mainFileName : undefined);
  return folder;
}

/**
 * Where a new project goes when the user has not chosen yet: the last folder
 * used, else "Lumora" in the documents folder. The host lists its project
 * folders with ~/Documents first and the XDG documents folder (when another
 * one) last, so the last is the one the desktop calls Documents.
 */
export async function defaultProjectLocation(
  lastProjectFolder: string | null,
  productFolders: () => Promise<string[]>,
  makeFolder: (path: string) => Promise<void>,
): Promise<string | null> {
  if (lastProjectFolder) return lastProjectFolder;
  const folders = await productFolders();
  const chosen = folders[folders.length - 1];
  if (!chosen) return null;
  // A folder that cannot be made still names the place; the create step says what is wrong.
  await makeFolder(chosen).catch(() => undefined);
  return chosen;
}

export async function hostProductFolders(): Promise<string[]> {
  const folders = await invokeCommand('default_project_folders');
  return Array.isArray(folders) ? folders.filter((f): f is string => typeof f === 'string') : [];
}
