// The page's side of cloud sync: the shapes the host answers, the one error
// object its sync commands reject with, and the client over those commands
// with their progress event. All network and file work is the host's.
import type { UploadResult } from '@/api/types';
import { invokeCommand, listenEvent } from '@/entry/commands';

export interface SyncConnection {
  serverUrl: string;
  apiKey: string;
}

/**
 * "cancelled": the page's Cancel ended the operation, nothing changed;
 * "insecure": the address is plain http to another computer, never sent.
 */
export type SyncErrorKind =
  | 'auth'
  | 'http'
  | 'network'
  | 'server'
  | 'invalidResponse'
  | 'io'
  | 'conflict'
  | 'cancelled'
  | 'insecure';

export interface SyncError {
  kind: SyncErrorKind | string;
  status?: number | null;
  currentLastModified?: number;
  message: string;
}

export interface ScrivoraProject {
  id: string;
  name: string;
  lastModified: number;
}

export interface LocalCandidate {
  kind: 'sameProject' | 'nameConflict';
  folder: string;
  folderName: string;
  projectId?: string;
  serverUrl?: string;
  baseLastModified: number;
  syncedAt: number;
}

export interface SyncDownloadResult {
  folder: string;
  projectName: string;
  lastModified: number;
  fileCount: number;
}

export interface CreateResult {
  folder: string;
  projectId: string;
  projectName: string;
  lastModified: number;
  fileCount: number;
  zipBytes: number;
  /** What was left out of the archive (links to outside the project). */
  warnings: string[];
}

export type { UploadResult };

export interface SyncMeta {
  serverUrl: string;
  projectId: string;
  name: string;
  baseLastModified: number;
  syncedAt: number;
  /** What the folder held at the last sync (compared by the host). */
  contentDigest?: string;
}

export interface SyncProgress {
  stage: 'download' | 'upload' | 'pack' | 'extract' | 'done' | string;
  received: number;
  total: number;
}

export type OnProgress = (progress: SyncProgress) => void;

export const SYNC_PROGRESS_EVENT = 'scrivora-sync-progress';

/**
 * Which kept copies: what a re-download replaced (in .lumora/sync-replaced)
 * or the server versions an overwrite replaced (in .lumora/sync-conflicts).
 */
export type KeptCopies = 'replaced' | 'conflicts';

/** How the host words a link left out of an upload; the page shows the path under its own heading. */
export const LINK_LEFT_OUT = 'left out of the upload: a link to outside the project: ';
export const leftOutPath = (warning: string) => (warning.startsWith(LINK_LEFT_OUT) ? warning.slice(LINK_LEFT_OUT.length) : warning);

/** The page's handle on a running operation: its id, which `SyncClient.cancel` names. */
export interface SyncOperation {
  id: string;
}

let operations = 0;
/** A new handle for an operation the page may cancel. */
export function newOperation(): SyncOperation {
  operations += 1;
  return { id: `sync-${Date.now().toString(36)}-${operations}` };
}

export function isSyncError(value: unknown): value is SyncError {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as { kind?: unknown }).kind === 'string' &&
    'message' in (value as object)
  );
}

// Subscribes before the command starts and drops the subscription however it
// ends; the event is not tagged, so any sync operation's progress arrives.
async function withProgress<T>(onProgress: OnProgress | undefined, run: () => Promise<T>): Promise<T> {
  if (!onProgress) return run();
  const unlisten = await listenEvent<SyncProgress>(SYNC_PROGRESS_EVENT, (event) => onProgress(event.payload));
  try {
    return await run();
  } finally {
    await unlisten();
  }
}

export const SyncClient = {
  listProjects: (c: SyncConnection, op?: SyncOperation) =>
    invokeCommand('scrivora_list_projects', { serverUrl: c.serverUrl, apiKey: c.apiKey, operationId: op?.id ?? null }) as Promise<
      ScrivoraProject[]
    >,

  findLocalCopies: (c: SyncConnection, projectId: string, projectName: string, destinationDir: string, searchDirs: string[]) =>
    invokeCommand('scrivora_find_local_copies', {
      serverUrl: c.serverUrl,
      projectId,
      projectName,
      destinationDir,
      searchDirs,
    }) as Promise<LocalCandidate[]>,

  downloadProject: (c: SyncConnection, projectId: string, destinationDir: string, onProgress?: OnProgress, op?: SyncOperation) =>
    withProgress(
      onProgress,
      () =>
        invokeCommand('scrivora_download_project', {
          serverUrl: c.serverUrl,
          apiKey: c.apiKey,
          projectId,
          destinationDir,
          operationId: op?.id ?? null,
        }) as Promise<SyncDownloadResult>,
    ),

  createProject: (c: SyncConnection, name: string, projectRoot: string, onProgress?: OnProgress, op?: SyncOperation) =>
    withProgress(
      onProgress,
      () =>
        invokeCommand('scrivora_create_project', {
          serverUrl: c.serverUrl,
          apiKey: c.apiKey,
          name,
          projectRoot,
          operationId: op?.id ?? null,
        }) as Promise<CreateResult>,
    ),

  uploadProject: (
    c: SyncConnection,
    projectId: string,
    baseLastModified: number,
    projectRoot: string,
    onProgress?: OnProgress,
    op?: SyncOperation,
  ) =>
    withProgress(
      onProgress,
      () =>
        invokeCommand('scrivora_upload_project', {
          serverUrl: c.serverUrl,
          apiKey: c.apiKey,
          projectId,
          baseLastModified,
          projectRoot,
          operationId: op?.id ?? null,
        }) as Promise<UploadResult>,
    ),

  redownloadProject: (c: SyncConnection, projectId: string, projectRoot: string, onProgress?: OnProgress, op?: SyncOperation) =>
    withProgress(
      onProgress,
      () =>
        invokeCommand('scrivora_redownload_project', {
          serverUrl: c.serverUrl,
          apiKey: c.apiKey,
          projectId,
          projectRoot,
          operationId: op?.id ?? null,
        }) as Promise<SyncDownloadResult>,
    ),

  /** Ends the running operation; it then fails with the kind "cancelled" and changes nothing. */
  cancel: (op: SyncOperation) => invokeCommand('scrivora_cancel_sync', { operationId: op.id }) as Promise<boolean>,

  readSyncMeta: (projectRoot: string) => invokeCommand('scrivora_sync_meta', { projectRoot }) as Promise<SyncMeta | null>,

  /** The sync journals the host set aside in the folder (project-relative paths). */
  syncWarnings: (projectRoot: string) => invokeCommand('scrivora_sync_warnings', { projectRoot }) as Promise<string[]>,

  /** Shows the project's kept copies in the desktop's file manager. */
  showKept: (projectRoot: string, which: KeptCopies) => invokeCommand('scrivora_show_kept', { projectRoot, which }) as Promise<null>,

  /** Whether the folder changed since its last sync; null when that is not known. */
  localChanges: (projectRoot: string) => invokeCommand('scrivora_local_changes', { projectRoot }) as Promise<boolean | null>,

  unlinkProject: (projectRoot: string) => invokeCommand('scrivora_unlink_project', { projectRoot }),
};

export const isCancelled = (error: unknown) => isSyncError(error) && error.kind === 'cancelled';
