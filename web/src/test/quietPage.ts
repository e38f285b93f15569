// A fresh page for store tests: no registered projects, no open document, a
// silent client log and notifications that go nowhere.
import { resetLogForTests } from '@/entry/log';
import { resetFileAccessForTests } from '@/lib/fileAccess';
import { setNotifierForTests } from '@/lib/notify';
import { resetDocumentModuleForTests } from '@/stores/document';

export function resetQuietPage(): void {
  resetFileAccessForTests();
  resetDocumentModuleForTests();
  resetLogForTests(async () => undefined);
  const quiet = () => undefined;
  setNotifierForTests({ error: quiet, warning: quiet, info: quiet, success: quiet });
}
