// Kept viewers: up to five recently shown documents stay mounted (hidden), so
// switching back to one keeps its scroll position and skips loading it again.
import { useEffect, useRef, useState } from 'react';
import { compileStore } from '@/stores/compile';

export const KEPT_VIEWERS = 5;

/** The mounted document keys after showing `key`: most recent first, at most five. */
export function keepViewer(mounted: readonly string[], key: string): string[] {
  return [key, ...mounted.filter((k) => k !== key)].slice(0, KEPT_VIEWERS);
}

/** Drops the bytes of every document no longer kept, except the one shown. */
export function forgetEvicted(bytesByKey: Map<string, Uint8Array>, kept: readonly string[], shown: string): void {
  for (const k of [...bytesByKey.keys()]) if (!kept.includes(k) && k !== shown) bytesByKey.delete(k);
}

export interface KeptViewers {
  /** Document keys of the mounted viewers, the shown one first. */
  mounted: string[];
  /** The PDF each kept viewer shows. */
  bytesByKey: Map<string, Uint8Array>;
}

/** The shown document (`key`, with `bytes` or an active visual report) moves to the front. */
export function useKeptViewers(key: string | null, bytes: Uint8Array | null, visualActive: boolean): KeptViewers {
  const [mounted, setMounted] = useState<string[]>([]);
  const bytesByKey = useRef(new Map<string, Uint8Array>());
  useEffect(() => {
    if (!key || (!bytes && !visualActive)) return;
    if (bytes) bytesByKey.current.set(key, bytes);
    setMounted((m) => {
      const next = keepViewer(m, key);
      forgetEvicted(bytesByKey.current, next, key);
      return next;
    });
  }, [key, bytes, visualActive]);
  // Another document: the last one's load error goes.
  useEffect(() => {
    compileStore.getState().setLoadError(null);
  }, [key]);
  return { mounted, bytesByKey: bytesByKey.current };
}
