// The home screen's PDF thumbnails: the first page of a project's PDF as a PNG
// object URL, made one at a time through one chain and cached by the PDF's
// revision (80 entries; the oldest are released beyond that).
import { invokeCommand } from '@/entry/commands';
import { base64ToBytes } from '@/lib/bytes';
import { getMupdfClient } from '@/pdf/mupdfClient';
import { setThumbnailRenderer, THUMBNAIL_WIDTH } from './previews';

export const THUMBNAIL_CACHE_LIMIT = 80;

const cache = new Map<string, string>();
let chain: Promise<unknown> = Promise.resolve();

export interface ThumbnailDeps {
  read(projectId: string, path: string): Promise<Uint8Array>;
  render(bytes: Uint8Array): Promise<Uint8Array>;
  toUrl(png: Uint8Array): string;
  release(url: string): void;
}

/** The first page of a PDF as a PNG `width` pixels wide, through the page's one PDF worker. */
export async function renderFirstPage(bytes: Uint8Array, width: number): Promise<Uint8Array> {
  const client = getMupdfClient();
  // A copy: the worker takes the buffer it is handed.
  const docId = await client.openDocument(bytes.slice().buffer);
  try {
    return await client.renderThumbnail(docId, 0, width);
  } finally {
    await client.closeDocument(docId).catch(() => undefined);
  }
}

export const pngObjectUrl = (png: Uint8Array): string => URL.createObjectURL(new Blob([png as Uint8Array<ArrayBuffer>], { type: 'image/png' }));

const defaultDeps: ThumbnailDeps = {
  read: async (projectId, path) => base64ToBytes((await invokeCommand('project_read', { projectId, path })).bytesBase64),
  render: (bytes) => renderFirstPage(bytes, THUMBNAIL_WIDTH),
  toUrl: pngObjectUrl,
  release: (url) => URL.revokeObjectURL(url),
};

export function createThumbnailRenderer(deps: ThumbnailDeps = defaultDeps) {
  return (projectId: string, path: string, revision: string): Promise<string> => {
    const key = `${projectId}:${path}:${revision}`;
    const run = async () => {
      const hit = cache.get(key);
      if (hit) return hit;
      const url = deps.toUrl(await deps.render(await deps.read(projectId, path)));
      cache.set(key, url);
      while (cache.size > THUMBNAIL_CACHE_LIMIT) {
        const [oldest, oldUrl] = cache.entries().next().value as [string, string];
        cache.delete(oldest);
        deps.release(oldUrl);
      }
      return url;
    };
    // Strictly one after another, whatever the one before did.
    const result = chain.then(run, run);
    chain = result.catch(() => undefined);
    return result;
  };
}

export function installThumbnailRenderer(): void {
  setThumbnailRenderer(createThumbnailRenderer());
}

export function clearThumbnailsForTests(): void {
  cache.clear();
  chain = Promise.resolve();
}
