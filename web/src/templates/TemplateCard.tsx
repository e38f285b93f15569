// One template in the gallery's grid: its first page once the card comes near
// the visible area, a sketch until then (or for good when the page fails).
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Loader2 } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import type { GalleryTemplate } from './gallery';
import { templatePreviewLoader } from './previewLoader';

function useNearlyVisible(ref: React.RefObject<HTMLElement | null>): boolean {
  const [visible, setVisible] = useState(typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    if (visible || !ref.current) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setVisible(true);
          observer.disconnect();
        }
      },
      { rootMargin: '100px' },
    );
    observer.observe(ref.current);
    return () => observer.disconnect();
  }, [ref, visible]);
  return visible;
}

function Bar({ width, color, height = 'h-1' }: { width: string; color?: string; height?: string }) {
  return <div className={`${height} rounded-full ${color ? '' : 'bg-muted-foreground/20'}`} style={{ width, backgroundColor: color }} />;
}

function Sketch({ template }: { template: GalleryTemplate }) {
  const { t } = useI18n();
  const accent = template.accentColor;
  if (template.id === 'blank') {
    return <div className="flex h-full items-center justify-center text-xs text-muted-foreground/70">{t('templates.empty')}</div>;
  }
  if (template.id === 'presentation-beamer') {
    return (
      <div className="flex h-full flex-col gap-2 p-3">
        <div className="h-3 rounded-sm" style={{ backgroundColor: accent }} />
        <div className="flex flex-1 gap-2">
          <div className="flex flex-1 flex-col gap-1.5 pt-1">
            <Bar width="80%" />
            <Bar width="65%" />
            <Bar width="72%" />
          </div>
          <div className="flex-1 rounded-sm bg-muted-foreground/10" />
        </div>
      </div>
    );
  }
  if (template.id === 'poster-academic') {
    return (
      <div className="flex h-full flex-col gap-2 p-3">
        <div className="h-5 rounded-sm" style={{ backgroundColor: accent }} />
        <div className="flex flex-1 gap-2">
          {[0, 1].map((c) => (
            <div key={c} className="flex flex-1 flex-col gap-1.5">
              <Bar width="60%" color={accent} />
              <Bar width="95%" />
              <Bar width="85%" />
              <div className="h-6 rounded-sm bg-muted-foreground/10" />
              <Bar width="90%" />
            </div>
          ))}
        </div>
      </div>
    );
  }
  return (
    <div className="flex h-full flex-col items-center gap-1.5 px-5 pt-6">
      <Bar width="60%" color={accent} height="h-1.5" />
      <Bar width="40%" />
      <div className="h-2" />
      {['92%', '88%', '95%', '70%'].map((w, i) => (
        <div key={i} className="flex w-full">
          <Bar width={w} />
        </div>
      ))}
      <div className="flex w-full pt-1.5">
        <Bar width="35%" color={accent} />
      </div>
      {['90%', '94%', '60%'].map((w, i) => (
        <div key={i} className="flex w-full">
          <Bar width={w} />
        </div>
      ))}
    </div>
  );
}

export function TemplateCard({ template, onOpen }: { template: GalleryTemplate; onOpen: (id: string) => void }) {
  const { t } = useI18n();
  const loader = templatePreviewLoader();
  const ref = useRef<HTMLButtonElement>(null);
  const visible = useNearlyVisible(ref);
  const thumbnail = useSyncExternalStore(loader.subscribe, () => loader.thumbnailOf(template));
  const failed = useSyncExternalStore(loader.subscribe, () => loader.failed(template));

  useEffect(() => {
    if (visible && thumbnail === undefined && !failed) void loader.thumbnail(template);
  }, [visible, thumbnail, failed, loader, template]);

  return (
    <button
      ref={ref}
      type="button"
      onClick={() => onOpen(template.id)}
      className="group flex min-w-0 flex-col gap-2 rounded-lg text-left outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
      data-testid="template-card"
      data-template-id={template.id}
      data-thumbnail={thumbnail ? 'ready' : failed ? 'failed' : 'pending'}
    >
      <div
        className="relative w-full overflow-hidden rounded-lg border bg-white shadow-xs transition-shadow group-hover:shadow-md dark:bg-zinc-100"
        style={{ aspectRatio: template.aspectRatio }}
      >
        {thumbnail ? (
          <img src={thumbnail} alt="" className="size-full object-cover object-top" data-testid="template-thumbnail" />
        ) : (
          <Sketch template={template} />
        )}
        {!thumbnail && !failed && (
          <div className="absolute inset-0 flex items-center justify-center bg-white/40">
            <Loader2 className="size-4 animate-spin text-zinc-400" />
          </div>
        )}
      </div>
      <div className="flex min-w-0 flex-col gap-0.5 px-0.5">
        <span className="flex min-w-0 items-center gap-1.5">
          <span className="truncate text-sm font-medium" data-testid="template-card-name">
            {template.name}
          </span>
          {template.source === 'private' && (
            <span className="shrink-0 rounded-full bg-muted px-1.5 py-px text-[10px] font-medium text-muted-foreground">{t('templates.private')}</span>
          )}
        </span>
        <span className="line-clamp-2 text-xs text-muted-foreground">{template.description}</span>
      </div>
    </button>
  );
}
