// What the page knows about `uv` and the open project's `.venv`: one store for
// the sidebar's Python row, its dialog and the settings' environment card.
// All work is the host's: check_uv_status, install_uv (ended by the event
// "uv-install-complete"), and the project operations project_venv_status and
// setup_project_venv.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { invokeCommand, listenEvent } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { errorText } from '@/lib/errors';
import { readItem, removeItem, StorageKey, writeItem } from '@/lib/storage';

export type UvState = 'checking' | 'not-installed' | 'ready' | 'error';

/** Whether a view offers to install uv: it is missing, or the last installation failed (a retry). */
export function offersInstall(s: { status: UvState; installFailed: boolean; isInstalling: boolean }): boolean {
  return !s.isInstalling && (s.status === 'not-installed' || (s.status === 'error' && s.installFailed));
}

export const UV_INSTALL_FAILED = 'uv installation failed. Check your internet connection and try again.';
export const UV_INSTALL_COMPLETE = 'uv-install-complete';
export const UV_INSTALL_OUTPUT = 'uv-install-output';
/** The uv row's titles once a check has answered: English in every language. */
export const UV_STATUS_TITLES: Readonly<Record<Exclude<UvState, 'checking'>, string>> = {
  'not-installed': 'uv not installed',
  ready: 'uv installed',
  error: 'Error',
};

export interface UvStoreState {
  status: UvState;
  isInstalling: boolean;
  error: string | null;
  version: string | null;
  binaryPath: string | null;
  venvReady: boolean;
  venvPath: string | null;
  pythonPath: string | null;
  /** The host's reason for the last failed "Setup .venv", shown under the row. */
  venvError: string | null;
  /** The last installation failed: the views offer it again. */
  installFailed: boolean;
  /** The installer's last line: after a failure, its reason. */
  installDetail: string | null;
  /** The settings' uv release address; empty means uv's own release page. */
  releaseUrl: string;

  checkStatus(): Promise<void>;
  /** From `releaseUrl`, else the stored setting; empty or null means uv's own. */
  install(releaseUrl?: string | null): Promise<void>;
  /** Stores the release address (trimmed; empty forgets it). */
  setReleaseUrl(url: string): void;
  inspectVenv(projectRoot: string): Promise<void>;
  setupVenv(projectRoot: string): Promise<void>;
  _finishInstall(success: boolean): void;
}

const log = createLogger('uv');

export function createUvStore() {
  // Only the latest inspection or setup may write the environment fields.
  let venvRequest = 0;
  // The store hears the end of an installation itself, for the page's life,
  // so no view has to be mounted for "Installing…" to end.
  let listening: Promise<unknown> | null = null;
  // The installer's lines, so that a failure can say why.
  let hearingLines: Promise<unknown> | null = null;

  const store = createStore<UvStoreState>((set, get) => ({
    status: 'checking',
    isInstalling: false,
    error: null,
    version: null,
    binaryPath: null,
    venvReady: false,
    venvPath: null,
    pythonPath: null,
    venvError: null,
    installDetail: null,
    installFailed: false,
    releaseUrl: readItem(StorageKey.uvReleaseUrl)?.trim() ?? '',

    async checkStatus() {
      set({ status: 'checking', error: null });
      try {
        const status = await invokeCommand('check_uv_status');
        if (!status.installed) {
          log.info('uv not installed');
          set({ status: 'not-installed', version: null, binaryPath: null });
        } else {
          log.info(`uv ready: v${status.version ?? ''}`);
          set({ status: 'ready', version: status.version, binaryPath: status.binary_path });
        }
      } catch (error) {
        set({ status: 'error', error: errorText(error) });
      }
    },

    setReleaseUrl(url) {
      const releaseUrl = url.trim();
      set({ releaseUrl });
      if (releaseUrl) writeItem(StorageKey.uvReleaseUrl, releaseUrl);
      else removeItem(StorageKey.uvReleaseUrl);
    },

    async install(releaseUrl = get().releaseUrl) {
      set({ isInstalling: true, installFailed: false, error: null, installDetail: null });
      try {
        hearingLines ??= listenEvent<string>(UV_INSTALL_OUTPUT, (event) => {
          if (get().isInstalling && typeof event.payload === 'string') set({ installDetail: event.payload });
        }).catch(() => (hearingLines = null));
        listening ??= listenEvent<boolean>(UV_INSTALL_COMPLETE, (event) => get()._finishInstall(event.payload === true)).catch(
          (error: unknown) => {
            listening = null;
            throw error;
          },
        );
        await listening;
        await invokeCommand('install_uv', releaseUrl ? { releaseUrl } : {});
      } catch (error) {
        set({ isInstalling: false, installFailed: true, status: 'error', error: errorText(error) });
      }
    },

    _finishInstall(success) {
      if (success) {
        set({ isInstalling: false, installDetail: null });
        void get().checkStatus();
      } else {
        set({ isInstalling: false, installFailed: true, status: 'error', error: UV_INSTALL_FAILED });
      }
    },

    async inspectVenv(projectRoot) {
      const request = ++venvRequest;
      set({ venvReady: false, venvPath: null, pythonPath: null, venvError: null });
      try {
        const info = await invokeCommand('project_venv_status', { projectPath: projectRoot });
        if (request !== venvRequest) return;
        set({ venvReady: info !== null, venvPath: info?.venv_path ?? null, pythonPath: info?.python_path ?? null });
      } catch {
        // A failed inspection leaves the fields cleared.
      }
    },

    async setupVenv(projectRoot) {
      const request = ++venvRequest;
      try {
        const info = await invokeCommand('setup_project_venv', { projectPath: projectRoot });
        if (request !== venvRequest) return;
        log.info(`Venv ready at ${info.venv_path}`);
        set({ venvReady: true, venvPath: info.venv_path, pythonPath: info.python_path, venvError: null });
      } catch (error) {
        if (request !== venvRequest) return;
        log.error('Failed to setup venv', { error: errorText(error) });
        set({ venvReady: false, venvPath: null, pythonPath: null, venvError: errorText(error) });
      }
    },
  }));
  return store;
}

export const uvStore = createUvStore();

export function useUv<T>(selector: (s: UvStoreState) => T): T {
  return useStore(uvStore, selector);
}

/** "python" of ".../bin/python" (either separator). */
export function pythonName(pythonPath: string): string {
  const parts = pythonPath.split(/[/\\]/);
  return parts[parts.length - 1] ?? pythonPath;
}
