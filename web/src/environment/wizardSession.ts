// What the mounted environment wizard holds between openings: the current
// step, the last report of this computer, the check's flag and error, the
// selected mirror and the installer download. One per page, like the wizard.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { DownloadProgress, EnvironmentReport } from '@/api/types';
import { invokeCommand, listenEvent } from '@/entry/commands';
import { agentStatusStore } from '@/chat/agentStatus';
import { errorText } from '@/lib/errors';
import {
  chooseInstaller,
  DEFAULT_MIRROR_ID,
  downloadRequest,
  LAST_STEP,
  mirrorAfterReport,
  openingStep,
  opensAtStartup,
  seenAfterCheck,
} from './wizard';
import { settingsStore } from '@/stores/settings';

export const DOWNLOAD_PROGRESS = 'environment-download-progress';

export type DownloadOutcome = { ok: true; path: string } | { ok: false; error: string } | null;

export interface WizardSessionState {
  step: number;
  report: EnvironmentReport | null;
  checking: boolean;
  error: string | null;
  mirrorId: string;
  downloading: boolean;
  progress: DownloadProgress | null;
  downloadedPath: string | null;
  /** The start-up check has yielded a report (or failed): it never opens the wizard again. */
  startupConsidered: boolean;

  /** Asks the host for a report; gives it, or null after a failure. */
  check(): Promise<EnvironmentReport | null>;
  /** The check run once when the wizard mounts; calls `open` when TeX or the agent went missing since the wizard was last closed. */
  startupCheck(open: () => void): Promise<void>;
  /** The wizard was closed: what it found is remembered, and only something new opens it by itself again. */
  closed(): void;
  /** An opening at `startStep`: the step, a cleared download, a fresh check. */
  opened(startStep: number): Promise<void>;
  setStep(step: number): void;
  setMirror(id: string): void;
  /** Downloads the selected mirror's installer; null when there is nothing to download. */
  download(): Promise<DownloadOutcome>;
  /** Shows a file (or opens a folder) in the file manager; the host's reason when it could not. */
  reveal(path: string): Promise<string | null>;
}

export function createWizardSession() {
  return createStore<WizardSessionState>((set, get) => ({
    step: 0,
    report: null,
    checking: false,
    error: null,
    mirrorId: DEFAULT_MIRROR_ID,
    downloading: false,
    progress: null,
    downloadedPath: null,
    startupConsidered: false,

    async check() {
      set({ checking: true, error: null });
      try {
        const report = await invokeCommand('environment_report', { baseDir: null });
        set({ report, mirrorId: mirrorAfterReport(report, get().mirrorId) });
        // An agent found now (installed since the last look) is the app's at once.
        if (report.codex.installed && agentStatusStore.getState().status !== 'ready') void agentStatusStore.getState().checkStatus();
        return report;
      } catch (error) {
        set({ error: errorText(error) });
        return null;
      } finally {
        set({ checking: false });
      }
    },

    async startupCheck(open) {
      if (get().startupConsidered) return;
      const report = await get().check();
      // A failed start-up check never opens the wizard by itself later.
      set({ startupConsidered: true });
      if (!report) return;
      const settings = settingsStore().getState();
      const seen = seenAfterCheck(report.issues, settings.environmentIssuesSeen);
      if (seen !== null && seen.length !== settings.environmentIssuesSeen?.length) settings.setEnvironmentIssuesSeen(seen);
      if (opensAtStartup(report.issues, seen)) open();
    },

    closed() {
      const report = get().report;
      if (report) settingsStore().getState().setEnvironmentIssuesSeen(report.issues);
    },

    async opened(startStep) {
      set({ step: openingStep(startStep), downloadedPath: null, progress: null });
      await get().check();
    },

    setStep(step) {
      set({ step: Math.max(0, Math.min(step, LAST_STEP)) });
    },

    setMirror(id) {
      set({ mirrorId: id });
    },

    async download() {
      const { report, mirrorId, downloading } = get();
      if (!report || downloading) return null;
      const choice = chooseInstaller(report.os.platform, mirrorId, report.mirrors);
      const request = choice && downloadRequest(report, choice);
      if (!request) return null;
      set({ downloading: true, progress: null });
      let unlisten: (() => Promise<void>) | null = null;
      try {
        // Every payload replaces the last; a download in another window moves this bar too.
        unlisten = await listenEvent<DownloadProgress>(DOWNLOAD_PROGRESS, (event) => set({ progress: event.payload }));
        const result = await invokeCommand('environment_download', request);
        set({ downloadedPath: result.path });
        return { ok: true, path: result.path };
      } catch (error) {
        return { ok: false, error: errorText(error) };
      } finally {
        await unlisten?.().catch(() => undefined);
        set({ downloading: false, progress: null });
      }
    },

    async reveal(path) {
      try {
        await invokeCommand('environment_reveal', { path });
        return null;
      } catch (error) {
        return errorText(error);
      }
    },
  }));
}

export const wizardSession = createWizardSession();

export function useWizardSession<T>(selector: (s: WizardSessionState) => T): T {
  return useStore(wizardSession, selector);
}
