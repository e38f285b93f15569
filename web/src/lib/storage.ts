// Browser storage of the page. Every key the page reads or writes is listed
// here; access never throws (blocked or full storage counts as absent).

export const StorageKey = {
  settings: 'codex-lumora-settings',
  projects: 'codex-lumora-projects',
  language: 'codex-lumora-language',
  theme: 'theme',
  chatTabsPrefix: 'lumora-chat-tabs-v1:',
  syncConnection: 'scrivora-sync.connection',
  debug: 'debug',
  legacyZoom: 'codex-lumora-app-zoom',
  uvReleaseUrl: 'codex-lumora-uv-release-url',
  classMerges: 'lumora-class-merges',
} as const;

const CURRENT_PREFIX = 'codex-lumora-';
const LEGACY_PREFIX = 'legacy-lumora-';

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

let override: KeyValueStorage | null = null;

/** Tests install an in-memory storage; the page uses local storage. */
export function setStorageForTests(storage: KeyValueStorage | null): void {
  override = storage;
}

export function storage(): KeyValueStorage | null {
  if (override) return override;
  try {
    return (globalThis as { localStorage?: KeyValueStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}

export function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeItem(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // storage blocked: nothing to remove
  }
}

/**
 * Adopts the value an earlier release kept under `legacy-lumora-…` for a
 * `codex-lumora-…` key: copied once when the key is empty, then the legacy key
 * is removed. Returns the key unchanged.
 */
export function migrateLegacyStorageKey(key: string): string {
  if (!key.startsWith(CURRENT_PREFIX)) return key;
  const legacyKey = LEGACY_PREFIX + key.slice(CURRENT_PREFIX.length);
  try {
    const s = storage();
    if (!s) return key;
    if (s.getItem(key) === null) {
      const legacy = s.getItem(legacyKey);
      if (legacy !== null) s.setItem(key, legacy);
    }
    if (s.getItem(key) !== null) s.removeItem(legacyKey);
  } catch {
    // any storage error ends the adoption silently
  }
  return key;
}

/** An in-memory storage for tests and for pages whose storage is blocked. */
export function createMemoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? (data.get(k) as string) : null),
    setItem: (k, v) => void data.set(k, String(v)),
    removeItem: (k) => void data.delete(k),
  };
}

/** A storage whose reads and writes throw, as a blocked one does (tests). */
export function createBlockedStorage(): KeyValueStorage {
  const blocked = (): never => {
    throw new Error('blocked');
  };
  return { getItem: blocked, setItem: blocked, removeItem: () => undefined };
}
