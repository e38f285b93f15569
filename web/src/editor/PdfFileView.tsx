// A PDF file of the project in the editor area, in the page's PDF viewer,
// fitted to the pane's width.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { readProjectBytes } from '@/lib/fileAccess';
import { errorText } from '@/lib/notify';
import type { ProjectFile } from '@/stores/document';
import { fitPdfScale } from './crop';
import { PdfViewer } from '@/pdf/PdfViewer';

export const PDF_LOAD_FAILED = 'Failed to load PDF: ';

export interface PdfFileViewProps {
  file: ProjectFile;
  imageScale: number;
  onImageScaleChange(scale: number): void;
}

type Loaded = { id: string; data: ArrayBuffer } | { id: string; error: string };

export function PdfFileView({ file, imageScale, onImageScaleChange }: PdfFileViewProps) {
  const { t } = useI18n();
  const pane = useRef<HTMLDivElement>(null);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [fitted, setFitted] = useState(false);

  useEffect(() => {
    let current = true;
    setLoaded(null);
    setFitted(false);
    readProjectBytes(file.ref).then(
      (bytes) => current && setLoaded({ id: file.id, data: bytes.slice().buffer as ArrayBuffer }),
      (error) => current && setLoaded({ id: file.id, error: errorText(error) }),
    );
    return () => {
      current = false;
    };
  }, [file.id, file.ref]);

  let body: React.ReactNode;
  if (!loaded || loaded.id !== file.id) body = <div className="p-6 text-sm text-muted-foreground">{t('pdf.loading')}</div>;
  else if ('error' in loaded) body = <div className="p-6 text-sm text-destructive">{PDF_LOAD_FAILED + loaded.error}</div>;
  else
    body = (
      <div className={fitted ? 'h-full' : 'invisible h-full'} data-testid="pdf-file-loaded">
        <PdfViewer
          data={loaded.data}
          scale={imageScale}
          onScaleChange={onImageScaleChange}
          onFirstPageSize={(width) => {
            if (!fitted) onImageScaleChange(fitPdfScale(pane.current?.clientWidth ?? width, width));
            setFitted(true);
          }}
        />
      </div>
    );
  return (
    <div ref={pane} className="h-full min-h-0 overflow-hidden bg-muted/30" data-testid="pdf-file-view">
      {body}
    </div>
  );
}
