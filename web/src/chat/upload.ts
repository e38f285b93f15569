// Attaching files from this computer to the prompt: they are copied into the
// project first (images where the project keeps its pictures, the rest under
// "attachments"), then pinned by their project path.
import { isImagePath } from '@/lib/fileAccess';

export const ATTACHMENTS_FOLDER = 'attachments';

export interface UploadSteps {
  /** The native dialog for several files; null or empty when nothing was chosen. */
  choose(): Promise<string[] | null>;
  /** The open project's root now. */
  root(): string | null;
  /** Copies into the project (`folder` null: the uploads folder for images); answers the project paths. */
  importFiles(paths: string[], folder: string | null): Promise<string[]>;
  /** Pins a project file to the prompt. */
  pin(path: string): void;
}

const baseName = (path: string) => path.split(/[/\\]/).pop() ?? path;

/**
 * Throws `changedText` when the project was closed or replaced while the
 * dialog was open or the copies ran: nothing is then pinned to a chat of
 * another project.
 */
export async function attachFromComputer(steps: UploadSteps, changedText: string): Promise<string[]> {
  const root = steps.root();
  const chosen = await steps.choose();
  if (!chosen || chosen.length === 0) return [];
  const same = () => root !== null && steps.root() === root;
  if (!same()) throw new Error(changedText);
  const images = chosen.filter((p) => isImagePath(baseName(p)));
  const others = chosen.filter((p) => !isImagePath(baseName(p)));
  const imported = images.length > 0 ? await steps.importFiles(images, null) : [];
  if (!same()) throw new Error(changedText);
  if (others.length > 0) imported.push(...(await steps.importFiles(others, ATTACHMENTS_FOLDER)));
  if (!same()) return [];
  for (const path of imported) steps.pin(path);
  return imported;
}
