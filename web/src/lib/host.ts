// The one module that talks to the desktop host. The host injects
// `window.__LUMORA__` at document start (docs/bridge.md); everything else in the
// page goes through the functions below, so a plain browser without the host
// fails here, in one place, with one message.

/** A command's whole reply; a failure names its kind (`ErrorKind`). */
export type HostReply = { ok: true; value: unknown } | { ok: false; error: unknown; kind?: string };

export interface LumoraBridge {
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  call?(command: string, args?: Record<string, unknown>): Promise<HostReply>;
  shell(op: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __LUMORA__?: LumoraBridge;
  }
}

export const HOST_MISSING_ERROR = 'The Lumora desktop host is not available (window.__LUMORA__ is missing)';

/** Shell operations of the bridge, by name (docs/bridge.md). */
export const ShellOp = {
  appVersion: 'app.version',
  windowShow: 'window.show',
  windowSetTitle: 'window.setTitle',
  windowSetZoom: 'window.setZoom',
  windowClose: 'window.close',
  dialogOpen: 'dialog.open',
  dialogSave: 'dialog.save',
  dialogAsk: 'dialog.ask',
  openerOpen: 'opener.open',
  pathHome: 'path.home',
  fsReadFile: 'fs.readFile',
  fsWriteFile: 'fs.writeFile',
  fsWriteTextFile: 'fs.writeTextFile',
  fsExists: 'fs.exists',
  fsMkdir: 'fs.mkdir',
} as const;
export type ShellOpName = (typeof ShellOp)[keyof typeof ShellOp];

function bridge(): LumoraBridge | undefined {
  // `globalThis` is `window` in the page and the test global under Vitest.
  const candidate = (globalThis as { __LUMORA__?: unknown }).__LUMORA__;
  if (candidate && typeof candidate === 'object' && typeof (candidate as LumoraBridge).invoke === 'function') {
    return candidate as LumoraBridge;
  }
  return undefined;
}

export function hasHost(): boolean {
  return bridge() !== undefined;
}

/** The window's label ("main", "window-<n>"), or "" without a host. */
export function windowLabel(): string {
  return bridge()?.label ?? '';
}

/** The kinds of failure the host names (core/base/result.h); the page branches on these, never on texts. */
export const ErrorKind = {
  failed: 'failed',
  /** A file changed on disk since the page read it: reload before writing. */
  changedOnDisk: 'changed_on_disk',
} as const;
// The kinds the page branches on; the others keep arriving as plain texts.
const BRANCHED_KINDS: ReadonlySet<string> = new Set([ErrorKind.changedOnDisk]);

/**
 * A host refusal of a particular kind. Shown as its text alone (`String`,
 * `errorText`), as the plain texts of refusals without a kind are.
 */
export class HostError {
  constructor(
    readonly message: string,
    readonly kind: string,
  ) {}
  toString(): string {
    return this.message;
  }
}

/** The kind of a failure, or undefined for one the host did not name. */
export function errorKind(error: unknown): string | undefined {
  return error instanceof HostError ? error.kind : undefined;
}

// A failure of a kind the page branches on comes as a HostError; the others
// as the host gave them (a text, or the cloud-sync commands' object).
function settle(reply: HostReply): unknown {
  if (reply.ok) return reply.value;
  if (typeof reply.error === 'string' && reply.kind && BRANCHED_KINDS.has(reply.kind)) {
    throw new HostError(reply.error, reply.kind);
  }
  throw reply.error;
}

export function hostInvoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(HOST_MISSING_ERROR));
  try {
    if (b.call) return (args === undefined ? b.call(command) : b.call(command, args)).then(settle);
    return args === undefined ? b.invoke(command) : b.invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function hostShell(op: ShellOpName, args?: Record<string, unknown>): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(HOST_MISSING_ERROR));
  try {
    return args === undefined ? b.shell(op) : b.shell(op, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a host event; rejects when there is no host or it refuses. */
export function hostListen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(HOST_MISSING_ERROR));
  try {
    return Promise.resolve(b.listen(event, handler));
  } catch (error) {
    return Promise.reject(error);
  }
}
