// Files dragged in from the desktop: the host turns the window's native drag
// and drop into "drag-drop" events with the paths, granted to this page only.
import { listenEvent } from '@/entry/commands';

export const DRAG_DROP_EVENT = 'drag-drop';

export interface NativeDragEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  /** Physical pixels from the web view's top-left corner. */
  position: { x: number; y: number };
}

export function parseNativeDrag(payload: unknown): NativeDragEvent | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  if (p.type !== 'enter' && p.type !== 'over' && p.type !== 'drop' && p.type !== 'leave') return null;
  const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
  const pos = (p.position ?? {}) as Record<string, unknown>;
  return { type: p.type, paths, position: { x: Number(pos.x) || 0, y: Number(pos.y) || 0 } };
}

/** Follows the window's native drags; the returned function stops (also when asked before the subscription settled). */
export function followNativeDrags(handler: (event: NativeDragEvent) => void): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  listenEvent(DRAG_DROP_EVENT, (e) => {
    const event = parseNativeDrag(e.payload);
    if (event) handler(event);
  }).then(
    (unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    },
    () => undefined,
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

/** The drop target under a page point: a folder path, the root, or null outside the files panel. */
export function dropTargetAt(x: number, y: number): string | null {
  const element = document.elementFromPoint(x, y);
  if (!element || !element.closest('[data-sidebar-files]')) return null;
  return element.closest<HTMLElement>('[data-drop-folder]')?.dataset.dropFolder ?? '__root__';
}
