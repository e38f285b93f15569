import { beforeAll, describe, expect, it } from 'vitest';
import { loadLanguage, translate, type TranslationKey, type TranslationVars } from '@/i18n/translations';
import { exportedMessage, exportFileName, formatSize, optimizePdf, OPEN_PROJECT_TO_OPTIMIZE } from './exportPdf';

beforeAll(() => loadLanguage('zh-CN'));

const en = (key: TranslationKey, vars?: TranslationVars) => translate('en', key, vars);
const zh = (key: TranslationKey, vars?: TranslationVars) => translate('zh-CN', key, vars);

describe('export', () => {
  it.each([
    [2_500_000, '2.4 MB'],
    [3_000, '3 KB'],
    [1_048_576, '1.0 MB'],
    [1, '1 KB'],
  ])('writes %d bytes as %s', (n, text) => expect(formatSize(n)).toBe(text));

  it('names the file after the folder, the time and the mode', () => {
    const when = new Date(2025, 2, 7, 9, 5);
    expect(exportFileName('/home/ada/thesis/', 'ebook', when)).toBe('thesis-2025-03-07-09-05-ebook.pdf');
    expect(exportFileName(null, 'original', when)).toBe('document-2025-03-07-09-05.pdf');
  });

  it('reports the saving, or that the original was kept', () => {
    expect(exportedMessage(en, 'ebook', 10 * 1_048_576, 4 * 1_048_576, true)).toBe('PDF exported: 10.0 MB → 4.0 MB (60% smaller)');
    expect(exportedMessage(en, 'ebook', 3000, 3000, false)).toBe(
      'PDF exported (3 KB). Original retained because optimization did not reduce its size.',
    );
    expect(exportedMessage(en, 'original', 2_500_000, 2_500_000, false)).toBe('PDF exported (2.4 MB)');
  });

  it('speaks the chosen language', () => {
    expect(exportedMessage(zh, 'original', 2_500_000, 2_500_000, false)).toBe('PDF 已导出（2.4 MB）');
  });

  it('needs an open project to optimise', async () => {
    await expect(optimizePdf(null, new Uint8Array([1]))).rejects.toThrow(OPEN_PROJECT_TO_OPTIMIZE);
  });
});
