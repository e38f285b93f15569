// User notifications. Stores call these; the page shows them as toasts, tests
// record them.
import type { toast as sonnerToast } from 'sonner';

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

type Toasts = typeof sonnerToast;

// The toasts' view loads after the first screen has painted; a notice given
// before it has mounted waits for it rather than being lost.
let toasts: Toasts | null = null;
const waiting: ((api: Toasts) => void)[] = [];

function withToasts(show: (api: Toasts) => void): void {
  if (toasts) show(toasts);
  else waiting.push(show);
}

/** The toasts' view has mounted: notices show through `api` from now on, the waiting ones first. */
export function toastsMounted(api: Toasts): void {
  toasts = api;
  for (const show of waiting.splice(0)) show(api);
}

const toastNotifier: Notifier = {
  error: (title, o) => withToasts((t) => void t.error(title, o)),
  warning: (title, o) => withToasts((t) => void t.warning(title, o)),
  info: (title, o) => withToasts((t) => void t.info(title, o)),
  success: (title, o) => withToasts((t) => void t.success(title, o)),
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
