// The stored sync connection. Browser storage keeps only the server address;
// the API key lives in the host's key store (the desktop keyring) under that
// address, so no key ever rests in the web view's storage. A key an earlier
// release kept in storage moves to the key store once.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { invokeCommand } from '@/entry/commands';
import { readItem, removeItem, StorageKey, writeItem } from '@/lib/storage';
import { createLogger } from '@/entry/log';
import type { SyncConnection } from './client';

const log = createLogger('sync');

/** Trim, drop trailing slashes, and put "https://" before an address without a web scheme. */
export function normalizeServerUrl(text: string): string {
  const trimmed = text.trim().replace(/\/+$/, '');
  if (!trimmed) return '';
  return /^https?:\/\//i.test(trimmed) ? trimmed : `https://${trimmed}`;
}

/** The stored address and, from an earlier release, a key kept beside it. */
function readStored(): { serverUrl: string; legacyKey: string | null } | null {
  const text = readItem(StorageKey.syncConnection);
  if (text === null) return null;
  try {
    const parsed = JSON.parse(text) as { serverUrl?: unknown; apiKey?: unknown };
    if (!parsed || typeof parsed !== 'object' || typeof parsed.serverUrl !== 'string' || !parsed.serverUrl) return null;
    const legacyKey = typeof parsed.apiKey === 'string' && parsed.apiKey ? parsed.apiKey : null;
    return { serverUrl: parsed.serverUrl, legacyKey };
  } catch {
    return null;
  }
}

const writeStored = (serverUrl: string) => writeItem(StorageKey.syncConnection, JSON.stringify({ serverUrl }));

/**
 * The stored connection: an address in storage and a non-empty key for it in
 * the key store. Anything else, or an unreadable store, is no connection.
 */
export async function readConnection(): Promise<SyncConnection | null> {
  const stored = readStored();
  if (!stored) return null;
  if (stored.legacyKey) {
    try {
      await invokeCommand('scrivora_save_api_key', { serverUrl: stored.serverUrl, apiKey: stored.legacyKey });
      writeStored(stored.serverUrl);
    } catch (error) {
      // Kept where it was, so the key is not lost; the move is tried again next time.
      log.warn('could not move the stored API key to the key store', error);
      return { serverUrl: stored.serverUrl, apiKey: stored.legacyKey };
    }
  }
  try {
    const key = await invokeCommand('scrivora_load_api_key', { serverUrl: stored.serverUrl });
    return typeof key === 'string' && key ? { serverUrl: stored.serverUrl, apiKey: key } : null;
  } catch (error) {
    log.warn('could not read the API key', error);
    return null;
  }
}

/** Keeps the key in the key store first, then the address in storage. */
export async function writeConnection(connection: SyncConnection): Promise<void> {
  await invokeCommand('scrivora_save_api_key', { serverUrl: connection.serverUrl, apiKey: connection.apiKey });
  writeStored(connection.serverUrl);
}

/** Forgets the stored address and its key. */
export async function removeConnection(): Promise<void> {
  const stored = readStored();
  removeItem(StorageKey.syncConnection);
  if (!stored) return;
  try {
    await invokeCommand('scrivora_remove_api_key', { serverUrl: stored.serverUrl });
  } catch (error) {
    log.warn('could not remove the API key', error);
  }
}

export interface SyncConnectionState {
  connection: SyncConnection | null;
  /** Reads the stored connection again and keeps it. */
  load(): Promise<SyncConnection | null>;
  save(connection: SyncConnection): Promise<void>;
  remove(): Promise<void>;
}

export function createSyncConnectionStore() {
  return createStore<SyncConnectionState>((set) => ({
    connection: null,
    async load() {
      const connection = await readConnection();
      set({ connection });
      return connection;
    },
    async save(connection) {
      await writeConnection(connection);
      set({ connection });
    },
    async remove() {
      await removeConnection();
      set({ connection: null });
    },
  }));
}

let instance: ReturnType<typeof createSyncConnectionStore> | null = null;

export function syncConnectionStore() {
  if (!instance) instance = createSyncConnectionStore();
  return instance;
}

export function useSyncConnection<T>(selector: (s: SyncConnectionState) => T): T {
  return useStore(syncConnectionStore(), selector);
}
