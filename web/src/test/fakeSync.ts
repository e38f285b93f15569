// The cloud-sync commands of the fake host: the host's checks in the host's
// order with its texts, the link file read from the fake disk and the API
// keys kept in memory. The fake host reaches no sync service: a call that
// would send a request fails as an unreachable server does, unless a test
// gives a reply of its own.

/** The error object of a failed sync command, members in the host's order. */
export interface FakeSyncError {
  currentLastModified?: number;
  kind: string;
  message: string;
  status: number | null;
}

export interface FakeSyncDisk {
  isFile(path: string): boolean;
  isFolder(path: string): boolean;
  read(path: string): Uint8Array | undefined;
  remove(path: string): void;
  /** The names directly inside a folder. */
  children(path: string): string[];
}

type Args = Record<string, unknown>;

const NO_KEY = 'no API key set: create one in the Scrivora web app under Settings → API keys';
const LINK_FILE = '.scrivora-sync.json';

const syncError = (kind: string, message: string): FakeSyncError => ({ kind, message, status: null });

/** Trim; no trailing slashes; "https://" in front unless the text starts with a lower-case scheme. */
export function normalizeBaseUrl(url: string): string {
  const trimmed = url.trim().replace(/\/+$/, '');
  if (!trimmed) return '';
  return trimmed.startsWith('http://') || trimmed.startsWith('https://') ? trimmed : `https://${trimmed}`;
}

/** The folder name a download gives a project name (the host's rule for the common cases). */
function sanitizeFolderName(name: string): string {
  const cleaned = name
    .trim()
    .replace(/[/\\:*?"<>|\u0000-\u001f]/g, '-')
    .replace(/^\.+/, '')
    .trim();
  return cleaned || 'project';
}

function requireKey(key: unknown): string {
  const trimmed = String(key).trim();
  if (!trimmed) throw syncError('auth', NO_KEY);
  return trimmed;
}

const unreachable = () => syncError('network', 'could not reach server: the fake host has no sync service');

const PLAIN_HTTP_REFUSED = 'refusing to send the API key over plain http to a host other than this computer: use https';
const LOOPBACK = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

/** The host's answer to a request it would send: plain http beyond this computer is refused unsent. */
function refuse(server: string): FakeSyncError {
  try {
    const url = new URL(server);
    if (url.protocol === 'http:' && !LOOPBACK.test(url.hostname)) return syncError('insecure', PLAIN_HTTP_REFUSED);
  } catch {
    // an address that does not parse is unreachable like any other
  }
  return unreachable();
}

export function fakeSyncHandlers(disk: FakeSyncDisk) {
  const keys = new Map<string, string>();
  const join = (folder: string, name: string) => `${folder.replace(/\/+$/, '')}/${name}`;

  const readMeta = (root: string) => {
    const bytes = disk.read(join(root, LINK_FILE));
    if (!bytes) return null;
    try {
      const meta = JSON.parse(new TextDecoder().decode(bytes)) as Record<string, unknown>;
      const { serverUrl, projectId, name, baseLastModified, syncedAt } = meta;
      if (typeof serverUrl !== 'string' || typeof projectId !== 'string' || typeof name !== 'string') return null;
      if (!Number.isInteger(baseLastModified) || !Number.isInteger(syncedAt) || (syncedAt as number) < 0) return null;
      return { serverUrl, projectId, name, baseLastModified: baseLastModified as number, syncedAt: syncedAt as number };
    } catch {
      return null;
    }
  };
  const serverOf = (url: unknown) => {
    const server = normalizeBaseUrl(String(url));
    if (!server) throw syncError('invalidResponse', 'server URL is empty');
    return server;
  };

  return {
    scrivora_list_projects: (a: Args) => {
      requireKey(a.apiKey);
      throw refuse(serverOf(a.serverUrl));
    },
    scrivora_create_project: (a: Args) => {
      requireKey(a.apiKey);
      serverOf(a.serverUrl);
      const root = String(a.projectRoot);
      if (!disk.isFolder(root)) throw syncError('io', `project folder not found: ${root}`);
      const name = String(a.name).trim();
      if (!name) throw syncError('invalidResponse', 'project name is empty');
      if (/[/\\]/.test(name)) throw syncError('invalidResponse', 'project name must not contain / or \\');
      if ([...name].length > 120) throw syncError('invalidResponse', 'project name is too long');
      throw refuse(serverOf(a.serverUrl));
    },
    scrivora_download_project: (a: Args) => {
      requireKey(a.apiKey);
      if (!normalizeBaseUrl(String(a.serverUrl)) || !String(a.projectId).trim()) {
        throw syncError('invalidResponse', 'server URL or project id is empty');
      }
      throw refuse(normalizeBaseUrl(String(a.serverUrl)));
    },
    scrivora_upload_project: (a: Args) => {
      requireKey(a.apiKey);
      if (!normalizeBaseUrl(String(a.serverUrl)) || !String(a.projectId).trim()) {
        throw syncError('invalidResponse', 'server URL or project id is empty');
      }
      const root = String(a.projectRoot);
      if (!disk.isFolder(root)) throw syncError('io', `project folder not found: ${root}`);
      throw refuse(normalizeBaseUrl(String(a.serverUrl)));
    },
    scrivora_redownload_project: (a: Args) => {
      requireKey(a.apiKey);
      if (!normalizeBaseUrl(String(a.serverUrl)) || !String(a.projectId).trim() || !disk.isFolder(String(a.projectRoot))) {
        throw syncError('invalidResponse', 'server URL, project id, or project folder is invalid');
      }
      throw refuse(normalizeBaseUrl(String(a.serverUrl)));
    },
    // Nothing runs long enough in the fake host to be cancelled.
    scrivora_cancel_sync: () => false,
    scrivora_sync_warnings: (a: Args) => {
      const state = join(String(a.projectRoot), '.lumora');
      if (!disk.isFolder(state)) return [];
      return disk
        .children(state)
        .filter((name) => name.startsWith('sync-journal.rejected-'))
        .sort()
        .map((name) => `.lumora/${name}`);
    },
    scrivora_show_kept: (a: Args) => {
      const which = String(a.which);
      if (which !== 'replaced' && which !== 'conflicts') throw syncError('invalidResponse', 'kept copies are "replaced" or "conflicts"');
      const root = String(a.projectRoot);
      if (!disk.isFolder(join(root, `.lumora/sync-${which}`))) throw syncError('io', 'this project holds no kept copies');
      return null;
    },
    // The fake host keeps no digest of a synced folder: whether it changed is not known.
    scrivora_local_changes: () => null,
    scrivora_find_local_copies: (a: Args) => {
      const id = String(a.projectId).trim();
      const server = normalizeBaseUrl(String(a.serverUrl));
      const destination = String(a.destinationDir);
      const candidate = (kind: 'sameProject' | 'nameConflict', folder: string, name: string) => {
        const meta = disk.isFolder(join(folder, name)) ? readMeta(join(folder, name)) : null;
        return {
          kind,
          folder: join(folder, name),
          folderName: name,
          ...(meta ? { projectId: meta.projectId, serverUrl: meta.serverUrl } : {}),
          baseLastModified: meta?.baseLastModified ?? 0,
          syncedAt: meta?.syncedAt ?? 0,
        };
      };
      if (id && server) {
        const linked: ReturnType<typeof candidate>[] = [];
        const searched = [destination, ...((a.searchDirs as string[]) ?? [])].filter(Boolean);
        for (const folder of searched) {
          if (!disk.isFolder(folder)) continue;
          for (const name of disk.children(folder)) {
            const meta = disk.isFolder(join(folder, name)) ? readMeta(join(folder, name)) : null;
            if (!meta || meta.projectId !== id || normalizeBaseUrl(meta.serverUrl) !== server) continue;
            if (!linked.some((c) => c.folder === join(folder, name))) linked.push(candidate('sameProject', folder, name));
          }
        }
        if (linked.length > 0) return linked.sort((x, y) => y.syncedAt - x.syncedAt);
      }
      if (!destination || !disk.isFolder(destination)) return [];
      // Exactly: names on Linux are case-sensitive.
      const target = sanitizeFolderName(String(a.projectName));
      return disk
        .children(destination)
        .filter((name) => name === target)
        .map((name) => candidate('nameConflict', destination, name))
        .sort((x, y) => y.syncedAt - x.syncedAt || (x.folder < y.folder ? -1 : x.folder > y.folder ? 1 : 0));
    },
    scrivora_unlink_project: (a: Args) => {
      const root = String(a.projectRoot);
      if (!disk.isFolder(root)) throw syncError('io', `project folder not found: ${root}`);
      if (!disk.isFile(join(root, LINK_FILE))) return false;
      disk.remove(join(root, LINK_FILE));
      return true;
    },
    scrivora_sync_meta: (a: Args) => readMeta(String(a.projectRoot)),
    scrivora_save_api_key: (a: Args) => {
      const server = serverOf(a.serverUrl);
      keys.set(server, requireKey(a.apiKey));
      return null;
    },
    scrivora_load_api_key: (a: Args) => keys.get(serverOf(a.serverUrl)) ?? null,
    scrivora_remove_api_key: (a: Args) => keys.delete(serverOf(a.serverUrl)),
  };
}
