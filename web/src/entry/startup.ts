// Start-up helpers of the entry script: zoom keys, the wheel guard, visibility
// restoration, the title-bar measures and the error screen.
import { createLogger } from './log';
import { listenEvent } from './commands';
import { removeItem, StorageKey } from '@/lib/storage';
import { setWebviewZoom, showWindow, ZOOM_DEFAULT } from '@/lib/shell';

export const LOCAL_ZOOM_ATTRIBUTE = 'data-local-zoom-shortcuts';
export const VISIBILITY_DELAY_MS = 200;
export const LOADING_FADE_MS = 300;
export const APP_VISIBILITY_RESTORED = 'app-visibility-restored';
export const PRODUCT_NAME = 'Lumora';
export const STARTUP_FAILED_PREFIX = `Unable to start ${PRODUCT_NAME}: `;
export const RELOAD_APPLICATION = 'Reload application';
export const UI_READY_LINE = '[app] UI ready';

export type ZoomAction = 'in' | 'out' | 'reset';

export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
}

export function zoomShortcutAction(e: KeyLike): ZoomAction | null {
  if (!(e.metaKey || e.ctrlKey) || e.altKey) return null;
  if (e.key === '+' || e.key === '=' || e.code === 'Equal' || e.code === 'NumpadAdd') return 'in';
  if (e.key === '-' || e.key === '_' || e.code === 'Minus' || e.code === 'NumpadSubtract') return 'out';
  if (e.key === '0' || e.code === 'Digit0' || e.code === 'Numpad0') return 'reset';
  return null;
}

export function isOutsideLocalZoom(target: EventTarget | null): boolean {
  if (typeof Element === 'undefined' || !(target instanceof Element)) return true;
  return target.closest(`[${LOCAL_ZOOM_ATTRIBUTE}]`) === null;
}

let wheelGuardInstalled = false;

function installWheelGuard(): void {
  if (wheelGuardInstalled) return;
  wheelGuardInstalled = true;
  document.addEventListener(
    'wheel',
    (event) => {
      if (!(event.metaKey || event.ctrlKey) || event.altKey) return;
      if (!isOutsideLocalZoom(event.target)) return;
      if (event.composedPath().some((t) => !isOutsideLocalZoom(t))) return;
      const under = typeof document.elementsFromPoint === 'function' ? document.elementsFromPoint(event.clientX, event.clientY) : [];
      if (under.some((el) => !isOutsideLocalZoom(el))) return;
      event.preventDefault();
    },
    { passive: false },
  );
}

/** Installs the wheel guard, forgets the former zoom and sets the web view's zoom to 1. */
export async function resetAppZoom(): Promise<void> {
  installWheelGuard();
  removeItem(StorageKey.legacyZoom);
  await setWebviewZoom(ZOOM_DEFAULT);
}

export interface TitlebarVars {
  titlebarHeight?: string;
  trafficLightWidth?: string;
}

/** Title-bar measures by user agent: none on Linux, the style sheet's on macOS. */
export function titlebarVarsFor(userAgent: string): TitlebarVars {
  if (userAgent.includes('Windows')) return { titlebarHeight: '12px', trafficLightWidth: '0px' };
  if (!userAgent.includes('Macintosh')) return { titlebarHeight: '0px', trafficLightWidth: '0px' };
  return {};
}

export function applyTitlebarVars(userAgent: string): void {
  const vars = titlebarVarsFor(userAgent);
  const root = document.documentElement.style;
  if (vars.titlebarHeight) root.setProperty('--titlebar-height', vars.titlebarHeight);
  if (vars.trafficLightWidth) root.setProperty('--traffic-light-width', vars.trafficLightWidth);
}

/**
 * Collapses bursts of visibility triggers into one "app-visibility-restored"
 * window event 200 ms after the first; triggers in between are dropped.
 */
export function createVisibilityRestorer(
  dispatch: () => void,
  logInfo: (message: string) => void,
  schedule: (fn: () => void, ms: number) => unknown = setTimeout,
): (trigger: 'visibilitychange' | 'window-focus-restored') => void {
  let pending = false;
  return (trigger) => {
    if (pending) return;
    pending = true;
    logInfo(`Visibility restored (${trigger})`);
    schedule(() => {
      pending = false;
      dispatch();
    }, VISIBILITY_DELAY_MS);
  };
}

export function armVisibilityRestoration(): void {
  const log = createLogger('app');
  const trigger = createVisibilityRestorer(
    () => window.dispatchEvent(new Event(APP_VISIBILITY_RESTORED)),
    (m) => log.info(m),
  );
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') trigger('visibilitychange');
  });
  void listenEvent('window-focus-restored', () => trigger('window-focus-restored')).catch((error) =>
    log.warn('Could not subscribe to window-focus-restored', { error: String(error) }),
  );
}

/** Fades the loading screen out and removes it. */
export function removeLoadingScreen(): void {
  const screen = document.getElementById('loading-screen');
  if (!screen) return;
  screen.style.opacity = '0';
  setTimeout(() => screen.remove(), LOADING_FADE_MS);
}

/**
 * Replaces the spinner of the loading screen by the failure and a reload button,
 * then shows the window, so that no failure leaves the window blank or hidden.
 */
export function showStartupError(message: string): void {
  const screen = document.getElementById('loading-screen');
  if (screen) {
    screen.setAttribute('data-testid', 'error-screen');
    screen.style.opacity = '1';
    screen.querySelector('.loading-spinner')?.remove();
    const text = screen.querySelector('p') ?? screen.appendChild(document.createElement('p'));
    text.textContent = STARTUP_FAILED_PREFIX + message;
    text.setAttribute('data-testid', 'error-message');
    if (!screen.querySelector('button')) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'reload-button';
      button.textContent = RELOAD_APPLICATION;
      button.setAttribute('data-testid', 'reload-application');
      button.addEventListener('click', () => window.location.reload());
      screen.appendChild(button);
    }
  }
  void showWindow().catch(() => undefined);
}
