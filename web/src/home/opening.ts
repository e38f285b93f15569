// Opening a project from the home screen: open it, then put it first in the
// list; and a project the sync import brought in, whose failure is said in
// the home screen's own words.
import type { TranslationKey, TranslationVars } from '@/i18n/translations';
import { errorText, notify as defaultNotify, type Notifier } from '@/lib/notify';
import { documentStore } from '@/stores/document';
import { projectsStore } from '@/stores/projects';

export async function openAndRecord(path: string): Promise<void> {
  await documentStore.getState().openProject(path);
  projectsStore().getState().addRecentProject(path);
}

/** Opens an imported folder as a project; a failure is told, never thrown. */
export async function openImportedProject(
  folder: string,
  t: (key: TranslationKey, vars?: TranslationVars) => string,
  notifier: Notifier = defaultNotify,
): Promise<void> {
  try {
    await openAndRecord(folder);
  } catch (error) {
    console.warn('Failed to open imported project:', error);
    notifier.error(t('picker.openImportFailed'), { description: errorText(error) });
  }
}
