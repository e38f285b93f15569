import type { FolderView, RecentProject } from '@/stores/projects';

/** The projects a folder view and a search show, in the list's order. */
export function filterProjects(projects: readonly RecentProject[], folderView: FolderView, search: string): RecentProject[] {
  let shown = projects.filter((p) => {
    if (folderView === null) return true;
    if (folderView === 'unfiled') return !p.folderId;
    return p.folderId === folderView;
  });
  const q = search.trim().toLowerCase();
  if (q) shown = shown.filter((p) => p.name.toLowerCase().includes(q) || p.path.toLowerCase().includes(q));
  return shown;
}
