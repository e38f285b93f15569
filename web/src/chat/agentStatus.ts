// Whether the coding agent can be used: found, its version, signed in, and
// the models it offers. One answer for the whole page.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { BackendApi } from '@/entry/commands';
import { errorText } from '@/lib/errors';
import { openWithSystem } from '@/lib/shell';

export type AgentStatus = 'checking' | 'ready' | 'not-authenticated' | 'error';

export interface AgentModel {
  id: string;
  model: string;
  displayName: string;
  isDefault: boolean;
  supportedReasoningEfforts: { reasoningEffort: string }[];
}

export interface AgentStatusState {
  status: AgentStatus;
  version: string | null;
  /** The agent's version Lumora is tested with, as the host reports it. */
  testedVersion: string | null;
  binary: string | null;
  error: string | null;
  models: AgentModel[];
  loginInfo: string;
  /** The sign-in address last handed to the browser, shown with a copy button: no browser may open, or it may not reach the server. */
  loginUrl: string | null;
  /** The one-time code to enter at `loginUrl`, for a device sign-in. */
  loginCode: string | null;
  /** Bumped to ask the chat panel to open the agent's setup. */
  setupRequests: number;
  requestSetup(): void;
  checkStatus(): Promise<void>;
  login(device?: boolean): Promise<void>;
  logout(): Promise<void>;
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null;

/**
 * The installed and the tested versions when they differ (a notice: another
 * version may work well), else null. The installed one is the number in the
 * agent's version text ("codex-cli 0.171.0").
 */
export function versionMismatch(version: string | null, tested: string | null): { installed: string; tested: string } | null {
  const installed = version?.match(/\d+\.\d+\.\d+\S*/)?.[0];
  return installed && tested && installed !== tested ? { installed, tested } : null;
}

/**
 * What a finished sign-in means for the panel: a failure with the agent's
 * words (null when it gave none), or success, after which the status is
 * checked again.
 */
export function loginOutcome(params: unknown): { failed: boolean; error: string | null } {
  const p = isObject(params) ? params : {};
  if (p.success !== false) return { failed: false, error: null };
  return { failed: true, error: typeof p.error === 'string' && p.error.trim() ? p.error : null };
}

/** "ready" when signed in, or when the agent needs no sign-in. */
export function statusOf(account: unknown): AgentStatus {
  const a = isObject(account) ? account : {};
  const signedIn = a.account !== undefined && a.account !== null;
  return signedIn || a.requiresOpenaiAuth === false || a.requiresOpenaiAuth === undefined ? 'ready' : 'not-authenticated';
}

export const agentStatusStore = createStore<AgentStatusState>((set, get) => ({
  status: 'checking',
  version: null,
  testedVersion: null,
  binary: null,
  error: null,
  models: [],
  loginInfo: '',
  loginUrl: null,
  loginCode: null,
  setupRequests: 0,

  requestSetup() {
    set((s) => ({ setupRequests: s.setupRequests + 1 }));
  },

  async checkStatus() {
    // The answer clears the error shown when the check began, not one that
    // came meanwhile (a sign-in that failed while the agent was asked).
    const shown = get().error;
    try {
      const result = await BackendApi.agent.status();
      const models = isObject(result.models) && Array.isArray(result.models.data) ? (result.models.data as AgentModel[]) : [];
      set({
        status: statusOf(result.account),
        version: result.version ?? null,
        testedVersion: result.testedVersion ?? null,
        binary: result.binary ?? null,
        models,
        error: get().error === shown ? null : get().error,
      });
    } catch (error) {
      set({ status: 'error', error: errorText(error) });
    }
  },

  async login(device = false) {
    try {
      set({ loginUrl: null, loginCode: null });
      const result = (await BackendApi.agent.account(device ? 'device' : 'login')) as Obj | null;
      const url = typeof result?.authUrl === 'string' ? result.authUrl : typeof result?.verificationUrl === 'string' ? result.verificationUrl : null;
      if (url) {
        // The address stays on screen whether or not a browser opens.
        set({ loginUrl: url, loginCode: typeof result?.userCode === 'string' ? result.userCode : null, error: null });
        await openWithSystem(url).catch(() => undefined);
      }
      set({ error: null });
    } catch (error) {
      set({ error: errorText(error) });
    }
  },

  async logout() {
    await BackendApi.agent.account('logout');
    await get().checkStatus();
  },
}));

// The status is also written on the document, where tools that drive the
// window (the end-to-end tests) can read it.
agentStatusStore.subscribe((s) => {
  if (typeof document !== 'undefined') document.documentElement.dataset.agentStatus = s.status;
});

export function useAgentStatus<T>(selector: (s: AgentStatusState) => T): T {
  return useStore(agentStatusStore, selector);
}

/**
 * Hands a request to the agent when it is ready; otherwise opens its setup
 * instead, so nothing is posted to a chat that cannot answer. Gives whether
 * the request went out.
 */
export function askAgentOrSetUp(send: () => void): boolean {
  const agent = agentStatusStore.getState();
  if (agent.status !== 'ready') {
    agent.requestSetup();
    return false;
  }
  send();
  return true;
}
