// A rendered crop of one region of a worker document, and its lazy form that
// renders only while its placeholder is in view.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { cropGeometry } from '@/pdf/geometry';
import { getMupdfClient } from '@/pdf/mupdfClient';
import type { ReviewRegion } from './visualChanges';

export function RegionCrop({ doc, region }: { doc: number; region: ReviewRegion }) {
  const { t } = useI18n();
  const [url, setUrl] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const { page, x, y, w, h } = region;

  useEffect(() => {
    let live = true;
    let made: string | null = null;
    setUrl(null);
    setFailed(false);
    getMupdfClient()
      .reviewCrop(doc, { page, x, y, w, h })
      .then(
        (png) => {
          if (!live) return;
          made = URL.createObjectURL(new Blob([png as BlobPart], { type: 'image/png' }));
          setUrl(made);
        },
        () => live && setFailed(true),
      );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [doc, page, x, y, w, h]);

  if (failed) return <div className="text-xs text-muted-foreground">{t('review.renderedCropUnavailable')}</div>;
  if (!url) return <div className="text-xs text-muted-foreground">{t('review.loadingCrop')}</div>;
  // Shown at the size it was drawn for (a point per CSS pixel, its aspect
  // kept); a crop wider than the column scrolls rather than shrinks.
  const { display } = cropGeometry({ x, y, w, h });
  return (
    <div className="max-w-full overflow-x-auto">
      <img
        src={url}
        alt={t('review.renderedRegionAlt', { page })}
        className="block max-w-none rounded border bg-white"
        style={{ width: display.w, height: display.h }}
        data-testid="region-crop"
      />
    </div>
  );
}

export function LazyRegionCrop({ doc, region }: { doc: number; region: ReviewRegion }) {
  const holder = useRef<HTMLDivElement>(null);
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    const el = holder.current;
    if (!el) return;
    const observer = new IntersectionObserver((entries) => setVisible(entries.some((e) => e.isIntersecting)));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={holder} className="min-h-10">
      {visible && <RegionCrop doc={doc} region={region} />}
    </div>
  );
}
