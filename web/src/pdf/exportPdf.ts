// The export dialog's rules: sizes as the user reads them, the file name, the
// optimisation through the host and the notification texts.
import { invokeCommand } from '@/entry/commands';
import { base64ToBytes, bytesToBase64 } from '@/lib/bytes';
import type { TranslationKey, TranslationVars } from '@/i18n/translations';

export type ExportMode = 'ebook' | 'original';

export const OPEN_PROJECT_TO_OPTIMIZE = 'Open a project to optimize its PDF.';
export const CANNOT_READ_PDF = 'Cannot read PDF for export';

/** From 1 MiB up: MiB with one decimal, else KiB rounded up. */
export function formatSize(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${Math.ceil(bytes / 1024)} KB`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function exportFileName(projectRoot: string | null, mode: ExportMode, when: Date): string {
  const folder = (projectRoot ?? '').replace(/[/\\]+$/, '').split(/[/\\]/).pop() || 'document';
  const stamp = [when.getFullYear(), when.getMonth() + 1, when.getDate(), when.getHours(), when.getMinutes()].map(two).join('-');
  return `${folder}-${stamp}${mode === 'ebook' ? '-ebook' : ''}.pdf`;
}

export function exportedMessage(
  t: (key: TranslationKey, vars?: TranslationVars) => string,
  mode: ExportMode,
  original: number,
  saved: number,
  reduced: boolean,
): string {
  if (mode === 'original') return t('pdf.exported', { size: formatSize(saved) });
  if (reduced) {
    const percent = Math.round(100 * (1 - saved / original));
    return t('pdf.exportedSmaller', { original: formatSize(original), saved: formatSize(saved), percent });
  }
  return t('pdf.exportedKept', { size: formatSize(saved) });
}

export interface Optimized {
  bytes: Uint8Array;
  reduced: boolean;
}

export async function optimizePdf(projectRoot: string | null, bytes: Uint8Array): Promise<Optimized> {
  if (!projectRoot) throw new Error(OPEN_PROJECT_TO_OPTIMIZE);
  let pdfBase64: string;
  try {
    pdfBase64 = bytesToBase64(bytes);
  } catch {
    throw new Error(CANNOT_READ_PDF);
  }
  const answer = (await invokeCommand('optimize_pdf', { projectRoot, pdfBase64 })) as { pdfBase64: string; reduced: boolean };
  return { bytes: base64ToBytes(answer.pdfBase64), reduced: answer.reduced === true };
}
