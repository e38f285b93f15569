// The folders where the host looks for projects on its own, as the empty home
// screen names them.
import { invokeCommand } from '@/entry/commands';
import { homeDir } from '@/lib/shell';

export const DEFAULT_PROJECT_FOLDERS = 'default_project_folders';

/** A path under the home folder written from "~", as a user reads it. */
export function tildePath(path: string, home: string): string {
  const base = home.replace(/\/+$/, '');
  if (!base) return path;
  if (path === base) return '~';
  return path.startsWith(`${base}/`) ? `~${path.slice(base.length)}` : path;
}

/** The product's own project folders, from "~"; empty when the host cannot say. */
export async function searchedFolders(): Promise<string[]> {
  const [folders, home] = await Promise.all([
    invokeCommand(DEFAULT_PROJECT_FOLDERS),
    homeDir().catch(() => ''),
  ]);
  if (!Array.isArray(folders)) return [];
  return folders.filter((f): f is string => typeof f === 'string').map((f) => tildePath(f, home));
}
