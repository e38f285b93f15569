// Opening projects from the home screen: a card (one at a time; a project
// that fails to open leaves the list), a folder chosen on this computer, or
// a project the sync import brought in.
import { useCallback, useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { openDialog } from '@/lib/shell';
import { errorText, notify } from '@/lib/notify';
import { projectsStore, type RecentProject } from '@/stores/projects';
import { openAndRecord, openImportedProject } from './opening';

/** The last non-empty component of a path. */
function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

export function useProjectOpening() {
  const { t } = useI18n();
  const [openingPath, setOpeningPath] = useState<string | null>(null);

  const importFolder = useCallback(async () => {
    try {
      const chosen = await openDialog({ title: t('picker.openProjectFolder'), directory: true, multiple: false });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      await openAndRecord(path);
    } catch (error) {
      console.warn('Failed to open project folder:', error);
      notify.error(t('picker.openFolderFailed'), { description: errorText(error) });
    }
  }, [t]);

  // A project the sync import brought in (here or from the settings panel).
  const openImported = useCallback((folder: string) => openImportedProject(folder, t), [t]);

  const openCard = useCallback(
    async (project: RecentProject) => {
      setOpeningPath(project.path);
      try {
        await openAndRecord(project.path);
      } catch (error) {
        setOpeningPath(null);
        console.warn('Failed to open project:', error);
        projectsStore().getState().removeRecentProject(project.path);
        const explanation = t('picker.openFailedDesc');
        const description = error instanceof Error && error.message ? `${error.message}\n${explanation}` : explanation;
        notify.error(t('picker.openFailed', { name: lastComponent(project.path) }), { description });
      }
    },
    [t],
  );
  return { openingPath, importFolder, openImported, openCard };
}
