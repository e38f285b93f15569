// The desktop shell's page-side operations (dialogs, opening with the system,
// paths, file access and the window), over the host bridge.
import { base64ToBytes, bytesToBase64 } from './bytes';
import { hostShell, ShellOp } from './host';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** null when cancelled; one path, or a list with `multiple` (one path is accepted too). */
export async function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const result = await hostShell(ShellOp.dialogOpen, { ...options });
  if (result === null || result === undefined) return null;
  if (Array.isArray(result)) return result.map(String);
  return String(result);
}

export async function saveDialog(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] }): Promise<string | null> {
  const result = await hostShell(ShellOp.dialogSave, { ...options });
  return typeof result === 'string' && result ? result : null;
}

export interface AskOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

/** True only when the okLabel button (default "Yes") was pressed. */
export async function ask(message: string, options: AskOptions = {}): Promise<boolean> {
  const result = await hostShell(ShellOp.dialogAsk, {
    message,
    ...options,
    okLabel: options.okLabel ?? 'Yes',
    cancelLabel: options.cancelLabel ?? 'No',
  });
  return result === true;
}

/** http, https and mailto addresses, or a path inside the file scope. */
export async function openWithSystem(target: string): Promise<void> {
  await hostShell(ShellOp.openerOpen, { target });
}

export async function homeDir(): Promise<string> {
  return String(await hostShell(ShellOp.pathHome));
}

/** Joins path parts with "/" (the only separator on this platform), without doubling it. */
export function joinPath(...parts: string[]): string {
  const cleaned = parts.filter((p) => p !== '').map((p, i) => (i === 0 ? p.replace(/\/+$/, '') : p.replace(/^\/+|\/+$/g, '')));
  const joined = cleaned.join('/');
  return joined === '' && parts[0]?.startsWith('/') ? '/' : joined;
}

export async function readFile(path: string): Promise<Uint8Array> {
  return base64ToBytes(String(await hostShell(ShellOp.fsReadFile, { path })));
}

export async function writeFile(path: string, bytes: Uint8Array): Promise<void> {
  await hostShell(ShellOp.fsWriteFile, { path, base64: bytesToBase64(bytes) });
}

export async function writeTextFile(path: string, text: string): Promise<void> {
  await hostShell(ShellOp.fsWriteTextFile, { path, text });
}

export async function exists(path: string): Promise<boolean> {
  return (await hostShell(ShellOp.fsExists, { path })) === true;
}

export async function mkdir(path: string): Promise<void> {
  await hostShell(ShellOp.fsMkdir, { path, recursive: true });
}

export async function appVersion(): Promise<string> {
  return String(await hostShell(ShellOp.appVersion));
}

export async function showWindow(): Promise<void> {
  await hostShell(ShellOp.windowShow);
}

export async function setWindowTitle(title: string): Promise<void> {
  await hostShell(ShellOp.windowSetTitle, { title });
}

export const ZOOM_DEFAULT = 1;
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;

export function clampZoom(factor: number): number {
  const f = Number.isFinite(factor) ? factor : ZOOM_DEFAULT;
  return Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, f)) * 100) / 100;
}

export async function setWebviewZoom(factor: number): Promise<void> {
  await hostShell(ShellOp.windowSetZoom, { factor: clampZoom(factor) });
}
