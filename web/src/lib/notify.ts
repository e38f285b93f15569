// User notifications. Stores call these; the page shows them as toasts, tests
// record them.
import { toast } from 'sonner';

export interface NoticeAction {
  label: string;
  onClick: () => void;
}

export interface NoticeOptions {
  description?: string;
  action?: NoticeAction;
  /** Notices with the same id replace each other instead of piling up. */
  id?: string;
  duration?: number;
}

export interface Notifier {
  error(title: string, options?: NoticeOptions): void;
  warning(title: string, options?: NoticeOptions): void;
  info(title: string, options?: NoticeOptions): void;
  success(title: string, options?: NoticeOptions): void;
}

const toastNotifier: Notifier = {
  error: (title, o) => void toast.error(title, o),
  warning: (title, o) => void toast.warning(title, o),
  info: (title, o) => void toast.info(title, o),
  success: (title, o) => void toast.success(title, o),
};

let current: Notifier = toastNotifier;

export const notify: Notifier = {
  error: (t, o) => current.error(t, o),
  warning: (t, o) => current.warning(t, o),
  info: (t, o) => current.info(t, o),
  success: (t, o) => current.success(t, o),
};

export function setNotifierForTests(notifier: Notifier | null): void {
  current = notifier ?? toastNotifier;
}

export { errorText } from './errors';
