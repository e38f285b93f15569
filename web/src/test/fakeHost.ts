// A fake `window.__LUMORA__` for unit tests: an in-memory project folder with
// real SHA-1 revisions, the project commands the page sends, and a record of
// every call.
import { createHash, randomUUID } from 'node:crypto';
import type { LumoraBridge } from '@/lib/host';

export interface Call {
  kind: 'invoke' | 'shell';
  name: string;
  args: Record<string, unknown> | undefined;
}

export interface FakeHostOptions {
  /** Absolute folder → relative path → bytes. */
  projects?: Record<string, Record<string, Uint8Array | string>>;
  /** Replies for commands the fake does not model. */
  replies?: Record<string, (args: Record<string, unknown> | undefined) => unknown>;
}

const sha1 = (bytes: Uint8Array) => createHash('sha1').update(bytes).digest('hex');
const toBytes = (v: Uint8Array | string) => (typeof v === 'string' ? new TextEncoder().encode(v) : v);

export interface FakeHost extends LumoraBridge {
  calls: Call[];
  files: Map<string, Map<string, Uint8Array>>;
  tokens: Map<string, number>;
  /** Replaces a file on disk as another program would. */
  writeOnDisk(root: string, path: string, content: Uint8Array | string): void;
  deleteOnDisk(root: string, path: string): void;
  emit(event: string, payload: unknown): void;
  /** Makes the next calls of a command fail with this error value. */
  failNext(command: string, error: unknown, times?: number): void;
  /** Holds every project_write until `release` is called. */
  holdWrites(): { release: () => void };
  callsOf(name: string): Call[];
}

export function createFakeHost(options: FakeHostOptions = {}): FakeHost {
  const files = new Map<string, Map<string, Uint8Array>>();
  const tokens = new Map<string, number>();
  const ids = new Map<string, string>();
  const roots = new Map<string, string>();
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const failures = new Map<string, { error: unknown; times: number }>();
  const calls: Call[] = [];
  let hold: Promise<void> | null = null;
  let tokenCounter = 0;

  for (const [root, content] of Object.entries(options.projects ?? {})) {
    const m = new Map<string, Uint8Array>();
    for (const [p, v] of Object.entries(content)) {
      m.set(p, toBytes(v));
      tokens.set(`${root}:${p}`, ++tokenCounter);
    }
    files.set(root, m);
  }

  const project = (projectId: unknown) => {
    const root = roots.get(String(projectId));
    if (!root) throw 'Unknown project';
    return { root, content: files.get(root) as Map<string, Uint8Array> };
  };

  const handlers: Record<string, (a: Record<string, unknown>) => unknown> = {
    js_log: () => null,
    allow_project_directory: () => null,
    project_register: (a) => {
      const root = String(a.root ?? '').replace(/\/+$/, '');
      if (!files.has(root)) throw 'Project must be a directory';
      let id = ids.get(root);
      if (!id) {
        id = randomUUID();
        ids.set(root, id);
        roots.set(id, root);
      }
      return { id, root, name: root.split('/').pop() };
    },
    project_list: (a) => {
      const { root, content } = project(a.projectId);
      const folders = new Set<string>();
      const list = [...content.entries()].map(([path, bytes]) => {
        const parts = path.split('/');
        for (let i = 1; i < parts.length; i++) folders.add(parts.slice(0, i).join('/'));
        return { path, size: bytes.length, changeToken: String(tokens.get(`${root}:${path}`)) };
      });
      return { files: list, folders: [...folders] };
    },
    project_read: (a) => {
      const { content } = project(a.projectId);
      const bytes = content.get(String(a.path));
      if (!bytes) throw `No such file or directory (os error 2)`;
      return { bytes: Array.from(bytes), revision: sha1(bytes) };
    },
    project_write: (a) => {
      const { root, content } = project(a.projectId);
      const path = String(a.path);
      const existing = content.get(path);
      const expected = a.expectedRevision as string | null;
      if ((existing === undefined) !== (expected === null) || (existing && sha1(existing) !== expected)) {
        throw 'File changed on disk. Reload before saving.';
      }
      const bytes = Uint8Array.from(a.bytes as number[]);
      content.set(path, bytes);
      tokens.set(`${root}:${path}`, ++tokenCounter);
      return sha1(bytes);
    },
    project_mutate: (a) => {
      const { root, content } = project(a.projectId);
      const path = String(a.path);
      if (!path) throw 'Cannot mutate project root through file operations';
      if (a.action === 'delete') {
        for (const key of [...content.keys()]) if (key === path || key.startsWith(`${path}/`)) content.delete(key);
      } else if (a.action === 'rename') {
        const dest = String(a.destination ?? '');
        if (!dest) throw 'Missing destination';
        const under = (key: string, folder: string) => key === folder || key.startsWith(`${folder}/`);
        if ([...content.keys()].some((key) => under(key, dest))) throw 'Destination exists';
        // A file, or a folder with everything in it.
        const moving = [...content.keys()].filter((key) => under(key, path));
        if (moving.length === 0) throw 'No such file or directory (os error 2)';
        for (const key of moving) {
          const moved = dest + key.slice(path.length);
          content.set(moved, content.get(key) as Uint8Array);
          content.delete(key);
          tokens.set(`${root}:${moved}`, ++tokenCounter);
        }
      } else if (a.action !== 'mkdir') throw 'Unknown file operation';
      return null;
    },
    project_service: (a) => {
      project(a.projectId);
      const op = String(a.operation);
      const reply = options.replies?.[op];
      if (reply) return reply(a);
      if (op.startsWith('history_')) return null;
      throw 'Unsupported project service';
    },
  };

  const host: FakeHost = {
    label: 'main',
    calls,
    files,
    tokens,
    async invoke(command, args) {
      calls.push({ kind: 'invoke', name: command, args });
      if (command === 'project_write' && hold) await hold;
      const failure = failures.get(command);
      if (failure && failure.times > 0) {
        failure.times--;
        throw failure.error;
      }
      const reply = options.replies?.[command];
      if (reply) return reply(args);
      const handler = handlers[command];
      if (!handler) throw `Command ${command} not found`;
      return handler(args ?? {});
    },
    async shell(op, args) {
      calls.push({ kind: 'shell', name: op, args });
      const reply = options.replies?.[op];
      if (reply) return reply(args);
      if (op === 'fs.exists') {
        const path = String(args?.path);
        for (const [root, content] of files) {
          if (path.startsWith(`${root}/`) && content.has(path.slice(root.length + 1))) return true;
        }
        return false;
      }
      return null;
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
    writeOnDisk(root, path, content) {
      files.get(root)?.set(path, toBytes(content));
      tokens.set(`${root}:${path}`, ++tokenCounter);
    },
    deleteOnDisk(root, path) {
      files.get(root)?.delete(path);
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    failNext(command, error, times = 1) {
      failures.set(command, { error, times });
    },
    holdWrites() {
      let release = () => undefined as void;
      hold = new Promise<void>((resolve) => {
        release = () => {
          hold = null;
          resolve();
        };
      });
      return { release };
    },
    callsOf(name) {
      return calls.filter((c) => c.name === name);
    },
  };
  return host;
}

export function installFakeHost(host: FakeHost | null): void {
  (globalThis as { __LUMORA__?: unknown }).__LUMORA__ = host ?? undefined;
}
