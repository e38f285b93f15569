// How sync values are shown: server hosts, sizes, times, the text of a
// failure and the progress line. Pure, so both dialogs and tests share them.
import type { Language, TranslationKey, TranslationVars } from '@/i18n/translations';
import { formatSize } from '@/lib/bytes';
import { errorText } from '@/lib/errors';
import { isSyncError, type SyncProgress } from './client';

export type Translate = (key: TranslationKey, vars?: TranslationVars) => string;

/** The host (with its port) of an address, or the text itself when it does not parse. */
export function serverHost(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

export { formatSize };

/** Medium date and short time in the page language. */
export function formatTime(ms: number, language: Language): string {
  try {
    return new Intl.DateTimeFormat(language === 'zh-CN' ? 'zh-CN' : 'en', { dateStyle: 'medium', timeStyle: 'short' }).format(
      new Date(ms),
    );
  } catch {
    return new Date(ms).toString();
  }
}

/** The text of a failed listing, connect or import. */
export function importErrorText(error: unknown, t: Translate): string {
  if (isSyncError(error)) {
    if (error.kind === 'auth') return t('sync.invalidKey');
    if (error.kind === 'insecure') return t('sync.insecureUrl');
    if (error.kind === 'network') return t('sync.connectionFailed');
    return error.message || t('sync.loadFailed');
  }
  return errorText(error);
}

/** The text of a failed operation of the project dialog. */
export function projectErrorText(error: unknown, t: Translate): string {
  if (isSyncError(error)) {
    if (error.kind === 'auth') return t('sync.invalidKey');
    if (error.kind === 'insecure') return t('sync.insecureUrl');
    if (error.kind === 'network') return t('sync.connectionFailed');
    if (error.kind === 'conflict') return error.message || t('sync.conflictTitle');
    return error.message || errorText(error);
  }
  return errorText(error);
}

/** The result line of a failed "Save & test". */
export function testErrorText(error: unknown, t: Translate): string {
  if (isSyncError(error)) {
    if (error.kind === 'auth') return t('sync.invalidKey');
    if (error.kind === 'insecure') return t('sync.insecureUrl');
    if (error.kind === 'network') return t('sync.connectionFailed');
  }
  const text = error && typeof error === 'object' ? (error as { message?: unknown }).message : undefined;
  return typeof text === 'string' && text ? text : t('sync.connectionFailed');
}

const sizeOrUnknown = (bytes: number, t: Translate) => (bytes > 0 ? formatSize(bytes) : t('sync.unknownSize'));

/** The line under the spinner of a running operation; `before` before the first event. */
export function progressText(progress: SyncProgress | null, before: TranslationKey, t: Translate): string {
  if (!progress) return t(before);
  const { stage, received, total } = progress;
  switch (stage) {
    case 'pack':
      return t('sync.packing', { done: received, total });
    case 'upload':
      return t('sync.uploading', { received: formatSize(received), total: sizeOrUnknown(total, t) });
    case 'download':
      return t('sync.downloading', { received: formatSize(received), total: sizeOrUnknown(total, t) });
    case 'extract':
      return t('sync.extracting', { done: received, total });
    default:
      return t('sync.finishing');
  }
}

/** The bar's percentage, or null without a known total. */
export function progressPercent(progress: SyncProgress | null): number | null {
  if (!progress || progress.total <= 0) return null;
  return Math.min(100, Math.round((progress.received / progress.total) * 100));
}
