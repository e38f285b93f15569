// Entry script: sets up the command client and the client log, then loads the
// application chunk and renders it. The window is shown once the views have
// mounted; every start-up failure ends on the error screen and shows the window.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { invokeCommand } from './entry/commands';
import { createLogger, initClientLog } from './entry/log';
import { createBoot } from './entry/boot';
import { later } from './entry/later';
import {
  applyTitlebarVars,
  armVisibilityRestoration,
  removeLoadingScreen,
  resetAppZoom,
  showStartupError,
  UI_READY_LINE,
} from './entry/startup';
import { hasHost, HOST_MISSING_ERROR } from './lib/host';
import { showWindow } from './lib/shell';
import { errorText } from './lib/errors';
import { followDesktopColorScheme } from './theme/desktopScheme';

initClientLog();
const log = createLogger('app');

window.addEventListener('unhandledrejection', (event) => {
  log.error('Unhandled promise rejection', { reason: errorText(event.reason) });
});

let loading: Promise<[typeof import('./App'), unknown]> | null = null;

const boot = createBoot<HTMLElement>({
  hasHost,
  hostMissingError: HOST_MISSING_ERROR,
  prepare() {
    armVisibilityRestoration();
    applyTitlebarVars(navigator.userAgent);
  },
  findRoot: () => document.getElementById('root'),
  load() {
    // The theme provider reads the system preference when it is created. The
    // stores the end-to-end tests drive (navigation, the PDF worker) load
    // only under WebDriver, before the first view: the home screen shows
    // none of them.
    const app = import('./App').then(async (m) => {
      // The first screen in the chosen language; without its texts, in English.
      await m.loadStartupLanguage().catch((error: unknown) =>
        log.error('Could not load the texts of the chosen language', { error: errorText(error) }),
      );
      if (navigator.webdriver) await m.exposeStoresUnderAutomation();
      return m;
    });
    loading = Promise.all([app, followDesktopColorScheme()]);
    // Awaited by render; a failure is reported there, not as an unhandled rejection first.
    loading.catch(() => undefined);
  },
  resetZoom: resetAppZoom,
  logZoomFailure: (error) => log.error('Failed to initialize app zoom', { error: errorText(error) }),
  async render(container, onReady, onFatal) {
    if (!loading) throw new Error('The application chunk was not asked for');
    const [{ App }] = await loading;
    // A render error that escapes every boundary would otherwise leave the window blank.
    const root = createRoot(container, { onUncaughtError: (error) => onFatal(error) });
    root.render(
      <StrictMode>
        <App onReady={onReady} />
      </StrictMode>,
    );
  },
  ready() {
    void invokeCommand('js_log', { msg: UI_READY_LINE }).catch(() => undefined);
    removeLoadingScreen();
    later.firstScreenShown();
    void showWindow().catch((error) => log.warn('Could not show the window', { error: errorText(error) }));
  },
  fail(error) {
    log.error('Application startup failed', {
      error: errorText(error),
      ...(error instanceof Error && error.stack ? { stack: error.stack } : {}),
    });
    showStartupError(errorText(error));
  },
  schedule: (fn, ms) => void setTimeout(fn, ms),
});

void boot.run();
