// The "System" theme follows the desktop's own light or dark preference, as
// the host reads it (the settings portal, else the GTK theme the session
// started with). The web view's own prefers-color-scheme cannot be used:
// WebKitGTK derives it from GTK's process-wide dark preference, which the
// native window theme sets, so after one choice of Dark it would answer dark
// until the next start. Queries for prefers-color-scheme made through
// matchMedia (the theme provider's, the native theme sync's, any view's) are
// answered from the host's preference instead, changes included.
import { invokeCommand, listenEvent } from '@/entry/commands';

export type ColorScheme = 'light' | 'dark';

export const GET_DESKTOP_COLOR_SCHEME = 'get_desktop_color_scheme';
export const DESKTOP_COLOR_SCHEME_EVENT = 'desktop-color-scheme-changed';

const SCHEME_QUERY = /^\s*\(\s*prefers-color-scheme\s*:\s*(light|dark)\s*\)\s*$/i;

export function asColorScheme(value: unknown): ColorScheme | null {
  return value === 'light' || value === 'dark' ? value : null;
}

/** The scheme a prefers-color-scheme query asks about, or null for any other query. */
export function queriedScheme(media: string): ColorScheme | null {
  const match = SCHEME_QUERY.exec(media);
  return match ? (match[1]!.toLowerCase() as ColorScheme) : null;
}

type ChangeListener = (event: { matches: boolean; media: string }) => void;

export interface SchemeSource {
  get(): ColorScheme;
  set(scheme: ColorScheme): void;
  subscribe(listener: (scheme: ColorScheme) => void): () => void;
}

export function createSchemeSource(initial: ColorScheme): SchemeSource {
  let current = initial;
  const listeners = new Set<(scheme: ColorScheme) => void>();
  return {
    get: () => current,
    set(scheme) {
      if (scheme === current) return;
      current = scheme;
      for (const listener of [...listeners]) listener(scheme);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/**
 * A MediaQueryList for one prefers-color-scheme query, answered from `source`.
 * It listens to the source only while someone listens to it, so the lists a
 * caller asks for and drops (one per theme change) are not kept alive.
 */
export function schemeQueryList(media: string, wanted: ColorScheme, source: SchemeSource): MediaQueryList {
  type OnChange = ((this: MediaQueryList, event: MediaQueryListEvent) => unknown) | null;
  const listeners = new Set<ChangeListener>();
  let onchange: OnChange = null;
  let notified = source.get() === wanted;
  let unsubscribe: (() => void) | null = null;
  const notify = (scheme: ColorScheme) => {
    const matches = scheme === wanted;
    if (matches === notified) return;
    notified = matches;
    const event = { matches, media };
    for (const listener of [...listeners]) listener(event);
    onchange?.call(list as unknown as MediaQueryList, event as MediaQueryListEvent);
  };
  const follow = () => {
    const active = listeners.size > 0 || onchange !== null;
    if (active && !unsubscribe) {
      notified = source.get() === wanted;
      unsubscribe = source.subscribe(notify);
    } else if (!active && unsubscribe) {
      unsubscribe();
      unsubscribe = null;
    }
  };
  const list = {
    media,
    get matches() {
      return source.get() === wanted;
    },
    get onchange() {
      return onchange;
    },
    set onchange(handler: OnChange) {
      onchange = handler;
      follow();
    },
    addListener(listener: ChangeListener | null) {
      if (listener) listeners.add(listener);
      follow();
    },
    removeListener(listener: ChangeListener | null) {
      if (listener) listeners.delete(listener);
      follow();
    },
    addEventListener(type: string, listener: ChangeListener | null) {
      if (type === 'change' && typeof listener === 'function') listeners.add(listener);
      follow();
    },
    removeEventListener(type: string, listener: ChangeListener | null) {
      if (type === 'change' && typeof listener === 'function') listeners.delete(listener);
      follow();
    },
    dispatchEvent: () => true,
  };
  return list as unknown as MediaQueryList;
}

/** Makes `target.matchMedia` answer prefers-color-scheme queries from `source`. */
export function overrideSchemeQueries(target: { matchMedia: (query: string) => MediaQueryList }, source: SchemeSource): void {
  const original = target.matchMedia.bind(target);
  target.matchMedia = (query: string) => {
    const wanted = queriedScheme(query);
    return wanted ? schemeQueryList(query, wanted, source) : original(query);
  };
}

export interface SchemeHost {
  current(): Promise<unknown>;
  listen(handler: (payload: unknown) => void): Promise<unknown>;
}

const defaultHost: SchemeHost = {
  current: () => invokeCommand(GET_DESKTOP_COLOR_SCHEME),
  listen: (handler) => listenEvent(DESKTOP_COLOR_SCHEME_EVENT, (event) => handler(event.payload)),
};

/**
 * Subscribes to the host's preference, reads it, and only then takes over the
 * page's prefer-color-scheme queries. Never rejects: without an answer the
 * web view's own preference stays in charge. Resolves to the source, or null.
 */
export async function followDesktopColorScheme(
  target: { matchMedia: (query: string) => MediaQueryList } = window,
  host: SchemeHost = defaultHost,
): Promise<SchemeSource | null> {
  let pending: ColorScheme | null = null;
  let source: SchemeSource | null = null;
  try {
    // Listening first, so a change while the answer travels is not lost.
    await host.listen((payload) => {
      const scheme = asColorScheme(payload);
      if (!scheme) return;
      if (source) source.set(scheme);
      else pending = scheme;
    });
    const scheme = asColorScheme(await host.current());
    if (!scheme) return null;
    source = createSchemeSource(pending ?? scheme);
  } catch {
    return null;
  }
  overrideSchemeQueries(target, source);
  return source;
}
