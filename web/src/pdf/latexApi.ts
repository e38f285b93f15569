// The page's LaTeX operations over the host: compile, the last built PDF,
// inverse SyncTeX, the TeX installation, the engine comment and the choice of
// the compile target.
import { invokeCommand } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { base64ToBytes } from '@/lib/bytes';
import { firstLines } from '@/lib/text';
import { resolveRootFile, type ProjectFile } from '@/stores/documentLogic';
import { settingsStore } from '@/stores/settings';
import { rememberPdfRevision } from './revision';

const log = createLogger('latex');

export type TexEngine = 'pdflatex' | 'xelatex' | 'lualatex';
export const TEX_ENGINES: readonly TexEngine[] = ['pdflatex', 'xelatex', 'lualatex'];
export const COMPILATION_FAILED = 'Compilation failed';
/** Marked when a compile's answer reaches the page (bench/pdf measures the repaint from here). */
export const COMPILE_ANSWERED_MARK = 'lumora:compile-answered';
/** Marked when the page asks the host to compile, its files saved (bench/pdf tells the save from the build). */
export const COMPILE_REQUESTED_MARK = 'lumora:compile-requested';
const ENGINE_COMMENT = /^\s*%\s*!TEX\s*program\s*=\s*(.*?)\s*$/;
const ENGINE_SCAN_LINES = 20;

export interface CompileTarget {
  rootId: string;
  targetPath: string;
}

export interface TexStatus {
  available: boolean;
  engines: TexEngine[];
  version: string | null;
}

export interface SourceLocation {
  file: string;
  line: number;
  column: number;
}

/** A built PDF as the host sends it: base64 text with its revision (never an array of numbers). */
interface HostPdf {
  pdfBase64: string;
  revision: string;
}

export function decodeHostPdf(value: unknown): Uint8Array | null {
  if (!value || typeof value !== 'object' || typeof (value as HostPdf).pdfBase64 !== 'string') return null;
  const { pdfBase64, revision } = value as HostPdf;
  const bytes = base64ToBytes(pdfBase64);
  if (typeof revision === 'string') rememberPdfRevision(bytes, revision);
  return bytes;
}

export function resolveCompileTarget(fileId: string, files: readonly ProjectFile[]): CompileTarget | null {
  const rootId = resolveRootFile(fileId, files);
  const root = files.find((f) => f.id === rootId);
  if (root && root.type === 'tex') return { rootId: root.id, targetPath: root.relativePath };
  const first = files.find((f) => f.type === 'tex');
  return first ? { rootId: first.id, targetPath: first.relativePath } : null;
}

export function formatCompileError(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return COMPILATION_FAILED;
}

export function detectTexEngine(source: string): TexEngine {
  for (const line of firstLines(source, ENGINE_SCAN_LINES)) {
    const m = ENGINE_COMMENT.exec(line);
    if (!m) continue;
    const value = (m[1] ?? '').toLowerCase();
    if (value === 'xelatex' || value === 'lualatex') return value;
    return 'pdflatex';
  }
  return 'pdflatex';
}

export function applyTexEngine(source: string, engine: TexEngine): string {
  const lines = source.split('\n');
  const comment = `% !TEX program = ${engine}`;
  const at = lines.slice(0, ENGINE_SCAN_LINES).findIndex((l) => ENGINE_COMMENT.test(l));
  if (at >= 0) lines[at] = comment;
  else lines.unshift(comment);
  return lines.join('\n');
}

// The host keeps one build record per project, written by its last compile or
// load, and inverse search reads the SyncTeX data of that record. A project
// with two documents would otherwise jump from the shown PDF into the other
// document's sources after a compile of the other one.
let hostBuild: { projectDir: string; mainFile: string } | null = null;

export async function loadExistingPdf(projectDir: string, mainFile: string): Promise<Uint8Array | null> {
  const bytes = decodeHostPdf(await invokeCommand('load_existing_pdf', { projectDir, mainFile }));
  if (bytes) hostBuild = { projectDir, mainFile };
  return bytes;
}

export async function compileLatex(projectDir: string, mainFile = 'main.tex'): Promise<Uint8Array> {
  log.info(`Compiling ${mainFile} (backend: texlive)`);
  const started = performance.now();
  // A failed compile points the host's record at its build too.
  hostBuild = { projectDir, mainFile };
  const timeLimitSeconds = settingsStore().getState().compileTimeLimitSeconds;
  performance.mark(COMPILE_REQUESTED_MARK);
  const answer = await invokeCommand('compile_latex', { projectDir, mainFile, timeLimitSeconds });
  performance.mark(COMPILE_ANSWERED_MARK);
  const bytes = decodeHostPdf(answer);
  if (!bytes) throw new Error(COMPILATION_FAILED);
  log.info(`Compiled ${mainFile} in ${Math.round(performance.now() - started)}ms (${Math.round(bytes.length / 1024)} KB)`);
  return bytes;
}

export async function detectTexlive(): Promise<TexStatus> {
  return (await invokeCommand('detect_texlive')) as TexStatus;
}

/**
 * Never rejects: every failure (no build, no SyncTeX data, no record) gives
 * null. `mainFile`: the document of the shown PDF; when the host's record
 * names another one, it is pointed back at this document's build first.
 */
export async function synctexEdit(projectDir: string, page: number, x: number, y: number, mainFile?: string): Promise<SourceLocation | null> {
  try {
    if (mainFile && (hostBuild?.projectDir !== projectDir || hostBuild.mainFile !== mainFile)) {
      await loadExistingPdf(projectDir, mainFile);
    }
    const location = (await invokeCommand('synctex_edit', { projectDir, page, x, y })) as SourceLocation;
    log.debug(`SyncTeX: page ${page} → ${location.file}:${location.line}`);
    return location;
  } catch (error) {
    log.debug('SyncTeX lookup failed', { page, error: String(error) });
    return null;
  }
}

export const LatexApi = {
  resolveCompileTarget,
  formatCompileError,
  loadExistingPdf,
  compileLatex,
  detectTexlive,
  synctexEdit,
  detectTexEngine,
  applyTexEngine,
};
