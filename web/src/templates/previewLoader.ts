// Template PDFs and card thumbnails for the gallery. Built-in previews are the
// page's own assets; private ones are compiled by the host, one request at a
// time, the open preview ahead of waiting thumbnails. Every caller gets its own
// copy of the bytes: handing them to the PDF worker empties the buffer.
import { invokeCommand } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { base64ToBytes } from '@/lib/bytes';
import { errorText } from '@/lib/errors';
import { pngObjectUrl, renderFirstPage } from '@/home/thumbnails';
import { builtinPreviewUrl } from './catalogue';
import { previewKey, type GalleryTemplate } from './gallery';

export const TEMPLATE_THUMBNAIL_WIDTH = 300;

export interface PreviewLoaderDeps {
  /** The bundled preview of a built-in template. */
  fetchBuiltin(id: string): Promise<Uint8Array>;
  /** The host's compile of a private template. */
  fetchPrivate(id: string, revision: string, retry: boolean): Promise<Uint8Array>;
  /** The first page as a PNG, `width` pixels wide. */
  renderThumbnail(pdf: Uint8Array, width: number): Promise<Uint8Array>;
  toUrl(png: Uint8Array): string;
  release(url: string): void;
  warn(message: string, data: Record<string, unknown>): void;
}

export interface TemplatePreviewLoader {
  loadPdf(template: GalleryTemplate, priority: boolean, retry: boolean): Promise<Uint8Array>;
  thumbnail(template: GalleryTemplate): Promise<string | null>;
  thumbnailOf(template: GalleryTemplate): string | undefined;
  failed(template: GalleryTemplate): boolean;
  subscribe(callback: () => void): () => void;
  forgetPrivateFailures(): void;
}

interface QueueEntry {
  key: string;
  template: GalleryTemplate;
  retry: boolean;
  resolve(bytes: Uint8Array): void;
  reject(error: unknown): void;
}

export function createTemplatePreviewLoader(deps: PreviewLoaderDeps): TemplatePreviewLoader {
  const pdfs = new Map<string, Uint8Array>();
  const errors = new Map<string, string>();
  const inFlight = new Map<string, Promise<Uint8Array>>();
  const queue: QueueEntry[] = [];
  let pumping = false;
  const thumbnails = new Map<string, string>();
  const failedThumbnails = new Set<string>();
  const thumbnailsInFlight = new Map<string, Promise<string | null>>();
  const subscribers = new Set<() => void>();

  const tell = () => {
    for (const callback of [...subscribers]) callback();
  };

  async function pump(): Promise<void> {
    if (pumping) return;
    pumping = true;
    try {
      for (let entry = queue.shift(); entry; entry = queue.shift()) {
        try {
          const bytes = await deps.fetchPrivate(entry.template.id, entry.template.revision ?? '', entry.retry);
          pdfs.set(entry.key, bytes);
          errors.delete(entry.key);
          entry.resolve(bytes);
        } catch (error) {
          errors.set(entry.key, errorText(error));
          entry.reject(error);
        } finally {
          inFlight.delete(entry.key);
        }
      }
    } finally {
      pumping = false;
    }
  }

  async function loadPdf(template: GalleryTemplate, priority: boolean, retry: boolean): Promise<Uint8Array> {
    if (template.source === 'builtin') return deps.fetchBuiltin(template.id);
    const key = previewKey(template);
    const running = inFlight.get(key);
    if (running) {
      const at = queue.findIndex((e) => e.key === key);
      if (priority && at > 0) queue.unshift(...queue.splice(at, 1));
      return (await running).slice();
    }
    if (retry) {
      pdfs.delete(key);
      errors.delete(key);
      failedThumbnails.delete(key);
      const url = thumbnails.get(key);
      if (url !== undefined) {
        thumbnails.delete(key);
        deps.release(url);
      }
      tell();
    } else {
      const cached = pdfs.get(key);
      if (cached) return cached.slice();
      const error = errors.get(key);
      if (error !== undefined) throw new Error(error);
    }
    const request = new Promise<Uint8Array>((resolve, reject) => {
      const entry: QueueEntry = { key, template, retry, resolve, reject };
      if (priority) queue.unshift(entry);
      else queue.push(entry);
    });
    inFlight.set(key, request);
    void pump();
    return (await request).slice();
  }

  async function makeThumbnail(template: GalleryTemplate, key: string): Promise<string | null> {
    try {
      const png = await deps.renderThumbnail(await loadPdf(template, false, false), TEMPLATE_THUMBNAIL_WIDTH);
      const url = deps.toUrl(png);
      thumbnails.set(key, url);
      return url;
    } catch (error) {
      deps.warn(`Failed to load preview for ${template.id}`, { error: errorText(error) });
      failedThumbnails.add(key);
      return null;
    } finally {
      thumbnailsInFlight.delete(key);
      tell();
    }
  }

  return {
    loadPdf,
    thumbnail(template) {
      const key = previewKey(template);
      const cached = thumbnails.get(key);
      if (cached !== undefined) return Promise.resolve(cached);
      if (failedThumbnails.has(key)) return Promise.resolve(null);
      const running = thumbnailsInFlight.get(key);
      if (running) return running;
      // Recorded before the work can settle (it always awaits), so a second card of the key shares it.
      const made = makeThumbnail(template, key);
      thumbnailsInFlight.set(key, made);
      return made;
    },
    thumbnailOf: (template) => thumbnails.get(previewKey(template)),
    failed: (template) => failedThumbnails.has(previewKey(template)),
    subscribe(callback) {
      subscribers.add(callback);
      return () => subscribers.delete(callback);
    },
    forgetPrivateFailures() {
      for (const key of [...failedThumbnails]) if (key.startsWith('private:')) failedThumbnails.delete(key);
      errors.clear();
      tell();
    },
  };
}

const log = createLogger('template-preview');

async function fetchBuiltin(id: string): Promise<Uint8Array> {
  const response = await fetch(builtinPreviewUrl(id));
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

export const defaultPreviewLoaderDeps: PreviewLoaderDeps = {
  fetchBuiltin,
  async fetchPrivate(id, revision, retry) {
    const answer = await invokeCommand('template_preview', { id, revision, retry });
    return base64ToBytes(answer.pdfBase64);
  },
  renderThumbnail: renderFirstPage,
  toUrl: pngObjectUrl,
  release: (url) => URL.revokeObjectURL(url),
  warn: (message, data) => log.warn(message, data),
};

let shared: TemplatePreviewLoader | null = null;

/** The page-wide loader: its caches live as long as the page. */
export function templatePreviewLoader(): TemplatePreviewLoader {
  shared ??= createTemplatePreviewLoader(defaultPreviewLoaderDeps);
  return shared;
}
