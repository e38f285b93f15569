// An image of the project in the editor area: zoom with Ctrl and the wheel or
// keys, and crop-and-save.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { base64ToBytes } from '@/lib/bytes';
import { fileAssetUrl, imageMimeType, readProjectBytes, writeProjectBytes } from '@/lib/fileAccess';
import { errorText, notify } from '@/lib/notify';
import { documentStore, type ProjectFile } from '@/stores/document';
import {
  clampScale, cropEncoding, HANDLES, keepsDrawnRect, moveRect, naturalRect, resizeRect, spanRect, stepScale, wheelScale,
  type Handle, type Point, type Rect, type Size,
} from './crop';

export const LOAD_IMAGE_FAILED = 'Failed to load image';

export interface ImageViewerProps {
  file: ProjectFile;
  scale: number;
  onScaleChange(scale: number): void;
  cropMode: boolean;
  onCropModeChange(on: boolean): void;
}

type Drag =
  | { kind: 'draw'; start: Point }
  | { kind: 'move'; origin: Point; start: Rect }
  | { kind: 'resize'; handle: Handle; origin: Point; start: Rect };

const HANDLE_CURSOR: Record<Handle, string> = {
  nw: 'nwse-resize', se: 'nwse-resize', ne: 'nesw-resize', sw: 'nesw-resize', n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize',
};

function handlePosition(h: Handle, r: Rect): Point {
  const x = h.includes('w') ? r.x : h.includes('e') ? r.x + r.w : r.x + r.w / 2;
  const y = h.includes('n') ? r.y : h.includes('s') ? r.y + r.h : r.y + r.h / 2;
  return { x, y };
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(LOAD_IMAGE_FAILED));
    img.src = src;
  });
}

/** The image's address: its data URL, or, for one too large to load eagerly, the file served by the host. */
function imageSource(file: ProjectFile): string | null {
  if (file.dataUrl) return file.dataUrl;
  try {
    return fileAssetUrl(file.ref);
  } catch {
    return null;
  }
}

export function ImageViewer({ file, scale, onScaleChange, cropMode, onCropModeChange }: ImageViewerProps) {
  const { t } = useI18n();
  const area = useRef<HTMLDivElement>(null);
  const img = useRef<HTMLImageElement>(null);
  const [paneWidth, setPaneWidth] = useState(0);
  const [shown, setShown] = useState<Size>({ w: 0, h: 0 });
  const [rect, setRect] = useState<Rect | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [saving, setSaving] = useState(false);
  const src = imageSource(file);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setPaneWidth(el.clientWidth));
    observer.observe(el);
    setPaneWidth(el.clientWidth);
    return () => observer.disconnect();
  }, []);

  const measure = useCallback(() => {
    const el = img.current;
    if (el) setShown({ w: el.clientWidth, h: el.clientHeight });
  }, []);
  useEffect(measure, [measure, paneWidth, scale]);

  useEffect(() => {
    if (!cropMode) {
      setRect(null);
      setDrag(null);
    }
  }, [cropMode]);
  useEffect(() => {
    if (!cropMode) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onCropModeChange(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [cropMode, onCropModeChange]);

  // Ctrl+wheel zooms (outside crop mode); the listener is not passive so the page does not scroll.
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey) || cropMode) return;
      e.preventDefault();
      onScaleChange(wheelScale(scale, e.deltaY));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [cropMode, onScaleChange, scale]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey) || cropMode) return;
    if (e.key === '=' || e.key === '+') onScaleChange(stepScale(scale, 1));
    else if (e.key === '-') onScaleChange(stepScale(scale, -1));
    else if (e.key === '0') onScaleChange(clampScale(1));
    else return;
    e.preventDefault();
  };

  const pointIn = (e: React.PointerEvent): Point => {
    const box = img.current?.getBoundingClientRect();
    return box ? { x: e.clientX - box.left, y: e.clientY - box.top } : { x: 0, y: 0 };
  };
  const onPointerDown = (e: React.PointerEvent, handle?: Handle) => {
    if (!cropMode || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    const p = pointIn(e);
    if (handle && rect) setDrag({ kind: 'resize', handle, origin: p, start: rect });
    else if (rect && p.x >= rect.x && p.x <= rect.x + rect.w && p.y >= rect.y && p.y <= rect.y + rect.h) setDrag({ kind: 'move', origin: p, start: rect });
    else {
      setRect({ ...p, w: 0, h: 0 });
      setDrag({ kind: 'draw', start: p });
    }
  };
  const onPointerMove = (e: React.PointerEvent) => {
    if (!drag) return;
    const p = pointIn(e);
    if (drag.kind === 'draw') setRect(spanRect(drag.start, p, shown));
    else if (drag.kind === 'move') setRect(moveRect(drag.start, p.x - drag.origin.x, p.y - drag.origin.y, shown));
    else setRect(resizeRect(drag.start, drag.handle, p.x - drag.origin.x, p.y - drag.origin.y, shown));
  };
  const endDrag = () => {
    if (drag?.kind === 'draw' && rect && !keepsDrawnRect(rect)) setRect(null);
    setDrag(null);
  };

  const apply = async () => {
    if (!rect || saving) return;
    setSaving(true);
    let blobUrl: string | null = null;
    try {
      // An image too large to hold as a data URL is read through the host for the crop.
      let source = file.dataUrl;
      if (!source) {
        const bytes = await readProjectBytes(file.ref);
        blobUrl = URL.createObjectURL(new Blob([bytes as BlobPart], { type: imageMimeType(file.relativePath) }));
        source = blobUrl;
      }
      const image = await loadImage(source);
      const r = naturalRect(rect, shown, { w: image.naturalWidth, h: image.naturalHeight });
      if (r.w <= 0 || r.h <= 0) return;
      const canvas = document.createElement('canvas');
      canvas.width = r.w;
      canvas.height = r.h;
      canvas.getContext('2d')?.drawImage(image, r.x, r.y, r.w, r.h, 0, 0, r.w, r.h);
      const { type, quality } = cropEncoding(file.name);
      const dataUrl = canvas.toDataURL(type, quality);
      await writeProjectBytes(file.ref, base64ToBytes(dataUrl.slice(dataUrl.indexOf(',') + 1)));
      documentStore.getState().updateImageDataUrl(file.id, dataUrl);
      onCropModeChange(false);
      notify.success(t('image.cropped'));
    } catch (error) {
      console.error('Crop error:', error);
      notify.error(t('image.cropFailed'), { description: errorText(error) });
    } finally {
      if (blobUrl) URL.revokeObjectURL(blobUrl);
      setSaving(false);
    }
  };

  const width = Math.max(1, paneWidth * scale);
  const cursor = !cropMode ? 'default' : !rect || drag?.kind === 'draw' ? 'crosshair' : 'default';
  return (
    <div
      ref={area}
      tabIndex={0}
      data-local-zoom-shortcuts
      onMouseDown={() => area.current?.focus()}
      onKeyDown={onKeyDown}
      className="relative h-full min-h-0 overflow-auto bg-muted/30 outline-none"
      data-testid="image-viewer"
    >
      {cropMode && !rect && (
        <div className="pointer-events-none sticky top-2 z-10 mx-auto w-fit rounded-md bg-black/70 px-3 py-1 text-xs text-white">{t('image.cropHint')}</div>
      )}
      <div className="flex min-h-full items-center justify-center p-4">
        <div className="relative" style={{ width }}>
          {src ? (
            <img
              ref={img}
              src={src}
              alt={file.name}
              draggable={false}
              onLoad={measure}
              style={{ width: '100%', cursor }}
              className="block select-none"
              data-testid="image-view"
              onPointerDown={(e) => onPointerDown(e)}
              onPointerMove={onPointerMove}
              onPointerUp={endDrag}
              onPointerLeave={endDrag}
            />
          ) : (
            <div className="p-8 text-center text-sm text-muted-foreground">{LOAD_IMAGE_FAILED}</div>
          )}
          {cropMode && rect && rect.w > 0 && (
            <>
              <div
                className="absolute border border-white"
                style={{ left: rect.x, top: rect.y, width: rect.w, height: rect.h, boxShadow: '0 0 0 9999px rgba(0,0,0,0.5)', cursor: 'move' }}
                onPointerDown={(e) => onPointerDown(e)}
                onPointerMove={onPointerMove}
                onPointerUp={endDrag}
                data-testid="crop-rect"
              />
              {HANDLES.map((h) => {
                const p = handlePosition(h, rect);
                return (
                  <div
                    key={h}
                    className="absolute size-2.5 -translate-x-1/2 -translate-y-1/2 border border-black/40 bg-white"
                    style={{ left: p.x, top: p.y, cursor: HANDLE_CURSOR[h] }}
                    onPointerDown={(e) => onPointerDown(e, h)}
                    onPointerMove={onPointerMove}
                    onPointerUp={endDrag}
                  />
                );
              })}
              {!drag && (
                <div className="absolute flex -translate-x-1/2 gap-1.5" style={{ left: rect.x + rect.w / 2, top: rect.y + rect.h + 8 }}>
                  <Button size="sm" onClick={() => void apply()} disabled={saving} data-testid="crop-apply">
                    {saving ? t('common.saving') : t('image.apply')}
                  </Button>
                  <Button size="sm" variant="outline" onClick={() => onCropModeChange(false)}>
                    {t('common.cancel')}
                  </Button>
                </div>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
