// Project previews for the home screen's cards: the first page of a built PDF
// when a thumbnail renderer is available, else the first lines of a source file.
import { invokeCommand, projectService } from '@/entry/commands';
import { base64ToBytes, decodeUtf8Strict } from '@/lib/bytes';
import { registerProjectRoot } from '@/lib/fileAccess';

export const PREVIEW_LINES = 12;
export const PREVIEW_LINE_CHARS = 70;
export const THUMBNAIL_WIDTH = 420;

export type ProjectPreview =
  | { kind: 'pdf'; url: string; createdAt: number | null }
  | { kind: 'tex'; fileName: string; lines: string[]; createdAt: number | null }
  | { kind: 'empty'; createdAt: number | null };

/** Up to 12 non-empty trimmed lines; a line longer than 70 characters keeps its first 67 and "...". */
export function previewLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l.length > 0)
    .slice(0, PREVIEW_LINES)
    .map((l) => (l.length > PREVIEW_LINE_CHARS ? `${l.slice(0, PREVIEW_LINE_CHARS - 3)}...` : l));
}

export type ThumbnailRenderer = (projectId: string, path: string, revision: string) => Promise<string>;

/** The PDF viewer installs a renderer; until then PDFs are skipped and sources previewed. */
let thumbnailRenderer: ThumbnailRenderer | null = null;
export function setThumbnailRenderer(renderer: ThumbnailRenderer | null): void {
  thumbnailRenderer = renderer;
}

const inFlight = new Map<string, Promise<ProjectPreview>>();

export function loadProjectPreview(path: string): Promise<ProjectPreview> {
  const pending = inFlight.get(path);
  if (pending) return pending;
  const promise = (async (): Promise<ProjectPreview> => {
    const project = await registerProjectRoot(path);
    const preview = await projectService(project.id, 'project_preview', {});
    const createdAt = preview.createdAt ?? null;
    if (thumbnailRenderer) {
      for (const pdf of preview.pdfs ?? []) {
        try {
          return { kind: 'pdf', url: await thumbnailRenderer(project.id, pdf.path, pdf.revision), createdAt };
        } catch {
          // try the next candidate
        }
      }
    }
    for (const file of preview.texFiles ?? []) {
      try {
        const read = await invokeCommand('project_read', { projectId: project.id, path: file });
        const lines = previewLines(decodeUtf8Strict(base64ToBytes(read.bytesBase64)));
        return { kind: 'tex', fileName: file.split('/').pop() ?? file, lines, createdAt };
      } catch {
        // try the next source
      }
    }
    return { kind: 'empty', createdAt };
  })();
  inFlight.set(path, promise);
  const clear = () => inFlight.delete(path);
  promise.then(clear, clear);
  return promise;
}
