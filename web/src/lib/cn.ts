// Class names joined and their Tailwind conflicts resolved (the later class
// wins). Resolving is a pure function of the joined string, and its first call
// builds tailwind-merge's whole class map: on a cold start that and the first
// few dozen merges took a quarter of the first screen's render. So the merges
// are remembered, and the ones used most recently are kept in browser storage
// for the next start, under the version of tailwind-merge that made them.
import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';
import { readItem, StorageKey, writeItem } from './storage';

declare const __TAILWIND_MERGE_VERSION__: string;

/** Merges kept in storage for the next start. */
export const KEPT_MERGES = 1000;
/** Merges remembered while the page runs. */
const REMEMBERED_MERGES = 5000;
export const SAVE_DELAY_MS = 2000;

interface Kept {
  version: string;
  merges: [string, string][];
}

let merges: Map<string, string> | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;

function loadMerges(): Map<string, string> {
  const map = new Map<string, string>();
  try {
    const kept = JSON.parse(readItem(StorageKey.classMerges) ?? 'null') as Kept | null;
    if (kept?.version === __TAILWIND_MERGE_VERSION__ && Array.isArray(kept.merges)) {
      for (const entry of kept.merges) {
        if (Array.isArray(entry) && typeof entry[0] === 'string' && typeof entry[1] === 'string') map.set(entry[0], entry[1]);
      }
    }
  } catch {
    // unreadable: start without
  }
  return map;
}

/** Writes the most recently used merges to storage now. */
export function saveMerges(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  if (!merges) return;
  const recent = [...merges].slice(-KEPT_MERGES);
  writeItem(StorageKey.classMerges, JSON.stringify({ version: __TAILWIND_MERGE_VERSION__, merges: recent } satisfies Kept));
}

/** Forgets what this page remembered, so that the next call reads storage again (tests). */
export function forgetMerges(): void {
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  merges = null;
}

export function cn(...inputs: ClassValue[]): string {
  const joined = clsx(inputs);
  merges ??= loadMerges();
  const known = merges.get(joined);
  if (known !== undefined) {
    // The most recently used come last, and are the ones kept.
    merges.delete(joined);
    merges.set(joined, known);
    return known;
  }
  const merged = twMerge(joined);
  merges.set(joined, merged);
  if (merges.size > REMEMBERED_MERGES) merges.delete(merges.keys().next().value as string);
  saveTimer ??= setTimeout(saveMerges, SAVE_DELAY_MS);
  return merged;
}
