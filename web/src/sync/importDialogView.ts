// The sync import dialog as a view of its own chunk: the home screen and the
// sync settings both offer it, and neither shows it until it is opened.
import { laterView } from '@/entry/later';

export const SyncImportDialog = laterView(() => import('./SyncImportDialog'), 'SyncImportDialog');
