// The page's side of cloud sync: the shapes the host answers, the one error
// object its sync commands reject with, and the client over those commands
// with their progress event. All network and file work is the host's.
import { invokeCommand, listenEvent } from '@/entry/commands';

export interface SyncConnection {
  serverUrl: string;
  apiKey: string;
}

export type SyncErrorKind = 'auth' | 'http' | 'network' | 'server' | 'invalidResponse' | 'io' | 'conflict';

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
}

export interface SyncMeta {
  serverUrl: string;
  projectId: string;
  name: string;
  baseLastModified: number;
  syncedAt: number;
}

export interface SyncProgress {
  stage: 'download' | 'upload' | 'pack' | 'extract' | 'done' | string;
  received: number;
  total: number;
}

export type OnProgress = (progress: SyncProgress) => void;

export const SYNC_PROGRESS_EVENT = 'scrivora-sync-progress';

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
  listProjects: (c: SyncConnection) =>
    invokeCommand('scrivora_list_projects', { serverUrl: c.serverUrl, apiKey: c.apiKey }) as Promise<ScrivoraProject[]>,

  findLocalCopies: (c: SyncConnection, projectId: string, projectName: string, destinationDir: string, searchDirs: string[]) =>
    invokeCommand('scrivora_find_local_copies', {
      serverUrl: c.serverUrl,
      projectId,
      projectName,
      destinationDir,
      searchDirs,
    }) as Promise<LocalCandidate[]>,

  downloadProject: (c: SyncConnection, projectId: string, destinationDir: string, onProgress?: OnProgress) =>
    withProgress(
      onProgress,
      () =>
        invokeCommand('scrivora_download_project', {
          serverUrl: c.serverUrl,
          apiKey: c.apiKey,
          projectId,
          destinationDir,
        }) as Promise<SyncDownloadResult>,
    ),

  createProject: (c: SyncConnection, name: string, projectRoot: string, onProgress?: OnProgress) =>
    withProgress(
      onProgress,
      () =>
        invokeCommand('scrivora_create_project', {
          serverUrl: c.serverUrl,
          apiKey: c.apiKey,
          name,
          projectRoot,
        }) as Promise<CreateResult>,
    ),

  uploadProject: (c: SyncConnection, projectId: string, baseLastModified: number, projectRoot: string, onProgress?: OnProgress) =>
    withProgress(onProgress, () =>
      invokeCommand('scrivora_upload_project', {
        serverUrl: c.serverUrl,
        apiKey: c.apiKey,
        projectId,
        baseLastModified,
        projectRoot,
      }),
    ),

  redownloadProject: (c: SyncConnection, projectId: string, projectRoot: string, onProgress?: OnProgress) =>
    withProgress(
      onProgress,
      () =>
        invokeCommand('scrivora_redownload_project', {
          serverUrl: c.serverUrl,
          apiKey: c.apiKey,
          projectId,
          projectRoot,
        }) as Promise<SyncDownloadResult>,
    ),

  readSyncMeta: (projectRoot: string) => invokeCommand('scrivora_sync_meta', { projectRoot }) as Promise<SyncMeta | null>,

  unlinkProject: (projectRoot: string) => invokeCommand('scrivora_unlink_project', { projectRoot }),
};
