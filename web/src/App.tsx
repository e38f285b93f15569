// Root view: providers, the crash screen, global shortcuts, the native window's
// theme and title, and the home screen or the workspace.
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { ErrorBoundary, type FallbackProps } from 'react-error-boundary';
import { ThemeProvider, useTheme } from 'next-themes';
import { CircleAlert, X } from 'lucide-react';
import { I18nProvider } from '@/i18n/I18nProvider';
export { loadStartupLanguage } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { invokeCommand } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { zoomShortcutAction, isOutsideLocalZoom, PRODUCT_NAME } from '@/entry/startup';
import { setWindowTitle } from '@/lib/shell';
import { errorText } from '@/lib/notify';
import { saveFromShortcut, useDocument } from '@/stores/document';
import { ProjectHome } from '@/home/ProjectHome';
import {
  captureShouldYieldToCut,
  globalShortcut,
  TOGGLE_CAPTURE_MODE,
  TOGGLE_DEBUG_PANEL,
} from '@/workspace/shortcuts';
import { settingsStore } from '@/stores/settings';
import { projectsStore } from '@/stores/projects';
import { installThumbnailRenderer } from '@/home/thumbnails';
import { laterView, useFirstPaintDone } from '@/entry/later';

// The persisted stores load (and adopt the earlier release's keys) before any view renders.
settingsStore();
projectsStore();
installThumbnailRenderer();

const log = createLogger('app');
const DebugPage = lazy(() => import('@/debug/DebugPage'));
// The workspace (tree, editor and the rest) is not part of the home screen:
// it loads after the first paint, or when a project opens before that.
const Workspace = laterView(() => import('@/workspace/Workspace'), 'Workspace');
const AppOverlays = laterView(() => import('@/AppOverlays'), 'AppOverlays');

/**
 * Exposes the stores the end-to-end tests drive. Loaded from here rather than
 * from the entry script, so that the stores it shares with the home screen
 * stay in this chunk instead of one more chunk fetched after it.
 */
export const exposeStoresUnderAutomation = (): Promise<void> =>
  import('@/pdf/automation').then((m) => m.exposeStoresUnderAutomation());

export const CRASH_TITLE = 'Something went wrong';
export const CRASH_TEXT = 'An unexpected error occurred. You can try again or reload the app.';

function CrashScreen({ error, resetErrorBoundary }: FallbackProps) {
  const detail = error instanceof Error ? `${error.message}\n\n${error.stack ?? ''}` : String(error);
  return (
    <div data-testid="crash-screen" className="flex h-full items-center justify-center bg-background p-8 text-foreground">
      <div className="flex w-full max-w-xl flex-col gap-4 rounded-xl border bg-card p-6 shadow-sm">
        <div className="flex items-center gap-2">
          <CircleAlert className="size-5 text-destructive" />
          <h1 className="text-lg font-semibold">{CRASH_TITLE}</h1>
        </div>
        <p className="text-sm text-muted-foreground">{CRASH_TEXT}</p>
        <pre className="max-h-64 overflow-auto whitespace-pre-wrap rounded-md bg-muted p-3 font-mono text-xs">{detail}</pre>
        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={resetErrorBoundary} data-testid="crash-try-again">
            Try again
          </Button>
          <Button onClick={() => window.location.reload()} data-testid="crash-reload">
            Reload
          </Button>
        </div>
      </div>
    </div>
  );
}

function NativeThemeSync() {
  const { theme, resolvedTheme } = useTheme();
  const [, setTick] = useState(0);

  useEffect(() => {
    // Re-run when the root's class changes or the system preference flips.
    const observer = new MutationObserver(() => setTick((n) => n + 1));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
    const media = window.matchMedia('(prefers-color-scheme: dark)');
    const onChange = () => setTick((n) => n + 1);
    media.addEventListener('change', onChange);
    return () => {
      observer.disconnect();
      media.removeEventListener('change', onChange);
    };
  }, []);

  const appearance = document.documentElement.classList.contains('dark') || resolvedTheme === 'dark' ? 'dark' : 'light';
  useEffect(() => {
    document.documentElement.style.colorScheme = appearance;
    invokeCommand('set_native_window_theme', { theme: appearance }).catch((error) =>
      // The bridge has no page-side window theme operation to fall back to.
      log.warn('Could not set the native window appearance through set_native_window_theme', { error: errorText(error) }),
    );
  }, [appearance, theme]);
  return null;
}

function useGlobalShortcuts(): void {
  useEffect(() => {
    const onZoomKey = (e: KeyboardEvent) => {
      if (zoomShortcutAction(e) && isOutsideLocalZoom(e.target)) {
        e.preventDefault();
        e.stopImmediatePropagation();
      }
    };
    const onKey = (e: KeyboardEvent) => {
      const action = globalShortcut(e);
      if (!action) return;
      if (action === 'capture' && captureShouldYieldToCut(e.target)) return;
      e.preventDefault();
      switch (action) {
        case 'save':
          saveFromShortcut();
          break;
        case 'new-window':
          invokeCommand('create_new_window').catch((error) => console.error('Failed to create window:', error));
          break;
        case 'capture':
          window.dispatchEvent(new Event(TOGGLE_CAPTURE_MODE));
          break;
        case 'debug':
          window.dispatchEvent(new Event(TOGGLE_DEBUG_PANEL));
          break;
      }
    };
    document.addEventListener('keydown', onZoomKey, { capture: true });
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onZoomKey, { capture: true });
      window.removeEventListener('keydown', onKey);
    };
  }, []);
}

function DebugPanel({ onClose }: { onClose: () => void }) {
  return (
    <div className="fixed inset-0 z-[9998]" data-testid="debug-panel">
      <div className="absolute inset-0 bg-black/20" onClick={onClose} />
      <div className="absolute inset-x-0 bottom-0 flex h-[60vh] flex-col border-t bg-background shadow-2xl">
        <div className="flex items-center justify-between border-b px-4 py-2">
          <span className="text-sm font-semibold">Debug Panel</span>
          <Button variant="ghost" size="sm" onClick={onClose} data-testid="debug-panel-close">
            <X /> Close (Ctrl+Shift+D)
          </Button>
        </div>
        <div className="min-h-0 flex-1">
          <Suspense fallback={<div className="p-4 text-sm text-muted-foreground">Loading...</div>}>
            <DebugPage />
          </Suspense>
        </div>
      </div>
    </div>
  );
}

function Screens() {
  const projectRoot = useDocument((s) => s.projectRoot);
  const painted = useFirstPaintDone();
  const [debugOpen, setDebugOpen] = useState(false);

  useEffect(() => {
    if (!projectRoot) void setWindowTitle(PRODUCT_NAME).catch(() => undefined);
  }, [projectRoot]);

  useEffect(() => {
    const toggle = () => setDebugOpen((open) => !open);
    window.addEventListener(TOGGLE_DEBUG_PANEL, toggle);
    return () => window.removeEventListener(TOGGLE_DEBUG_PANEL, toggle);
  }, []);

  return (
    <>
      <NativeThemeSync />
      <div className="titlebar-drag-region fixed inset-x-0 top-0 z-[9999]" data-lumora-drag-region />
      {projectRoot ? (
        <Suspense fallback={<div className="h-full bg-background" data-testid="workspace-loading" />}>
          <Workspace />
        </Suspense>
      ) : (
        <ProjectHome />
      )}
      {debugOpen && <DebugPanel onClose={() => setDebugOpen(false)} />}
      {painted && (
        <Suspense fallback={null}>
          <AppOverlays />
        </Suspense>
      )}
    </>
  );
}

export function App({ onReady }: { onReady: () => void }) {
  const readyCalled = useRef(false);
  useGlobalShortcuts();

  useEffect(() => {
    if (readyCalled.current) return;
    readyCalled.current = true;
    onReady();
  }, [onReady]);

  useEffect(() => {
    // The web view's own menu offers nothing useful; views with menus prevent it first.
    const onContextMenu = (e: MouseEvent) => {
      if (!e.defaultPrevented) e.preventDefault();
    };
    document.addEventListener('contextmenu', onContextMenu);
    return () => document.removeEventListener('contextmenu', onContextMenu);
  }, []);

  return (
    <ErrorBoundary FallbackComponent={CrashScreen}>
      <I18nProvider>
        <ThemeProvider attribute="class" defaultTheme="system" enableSystem storageKey="theme" disableTransitionOnChange>
          <Screens />
        </ThemeProvider>
      </I18nProvider>
    </ErrorBoundary>
  );
}
