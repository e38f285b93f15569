// User settings, persisted in browser storage as {"state": {...}, "version": 1}.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { migrateLegacyStorageKey, readItem, StorageKey, writeItem } from '@/lib/storage';

export const SETTINGS_VERSION = 1;
export const EDITOR_FONT_MIN = 10;
export const EDITOR_FONT_MAX = 32;
export const EDITOR_FONT_DEFAULT = 14;
/** How long one compile may run before it is stopped, in seconds (the host accepts up to a day). */
export const COMPILE_LIMIT_MIN = 1;
export const COMPILE_LIMIT_MAX = 86400;
export const COMPILE_LIMIT_DEFAULT = 600;

export interface Settings {
  autoRecompile: boolean;
  visualChangeReports: boolean;
  vimMode: boolean;
  editorFontSize: number;
  compileTimeLimitSeconds: number;
  /** The welcome dialog was skipped or done: it does not come back at each start. */
  welcomeDismissed: boolean;
  /** What the environment assistant found when it was last closed (null: never closed); it opens by itself only for something new. */
  environmentIssuesSeen: string[] | null;
}

export interface SettingsState extends Settings {
  setAutoRecompile(value: boolean): void;
  setVisualChangeReports(value: boolean): void;
  setVimMode(value: boolean): void;
  setEditorFontSize(value: number): void;
  setCompileTimeLimitSeconds(value: number): void;
  dismissWelcome(): void;
  setEnvironmentIssuesSeen(issues: readonly string[]): void;
}

export const DEFAULT_SETTINGS: Settings = {
  autoRecompile: false,
  visualChangeReports: false,
  vimMode: false,
  editorFontSize: EDITOR_FONT_DEFAULT,
  compileTimeLimitSeconds: COMPILE_LIMIT_DEFAULT,
  welcomeDismissed: false,
  environmentIssuesSeen: null,
};

export function clampEditorFontSize(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return EDITOR_FONT_DEFAULT;
  return Math.min(EDITOR_FONT_MAX, Math.max(EDITOR_FONT_MIN, Math.round(value)));
}

export function clampCompileTimeLimit(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return COMPILE_LIMIT_DEFAULT;
  return Math.min(COMPILE_LIMIT_MAX, Math.max(COMPILE_LIMIT_MIN, Math.round(value)));
}

export function normalizeSettings(stored: unknown): Settings {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  return {
    autoRecompile: s.autoRecompile === true,
    visualChangeReports: s.visualChangeReports === true,
    vimMode: s.vimMode === true,
    editorFontSize: clampEditorFontSize(s.editorFontSize),
    compileTimeLimitSeconds: clampCompileTimeLimit(s.compileTimeLimitSeconds),
    welcomeDismissed: s.welcomeDismissed === true,
    environmentIssuesSeen: Array.isArray(s.environmentIssuesSeen)
      ? s.environmentIssuesSeen.filter((i): i is string => typeof i === 'string')
      : null,
  };
}

export interface LoadedSettings {
  settings: Settings;
  /** The normalised form must be written back at once (an older version was stored). */
  writeBack: boolean;
}

/** Parses the stored text; `null` (nothing stored) and invalid JSON give the defaults. */
export function parseStoredSettings(text: string | null): LoadedSettings {
  if (text === null) return { settings: { ...DEFAULT_SETTINGS }, writeBack: false };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { settings: { ...DEFAULT_SETTINGS }, writeBack: false };
  }
  const obj = (parsed && typeof parsed === 'object' ? parsed : {}) as { state?: unknown; version?: unknown };
  const settings = { ...DEFAULT_SETTINGS, ...normalizeSettings(obj.state) };
  const writeBack = typeof obj.version === 'number' && obj.version !== SETTINGS_VERSION;
  return { settings, writeBack };
}

export function serializeSettings(s: Settings): string {
  return JSON.stringify({
    state: {
      autoRecompile: s.autoRecompile,
      visualChangeReports: s.visualChangeReports,
      vimMode: s.vimMode,
      editorFontSize: s.editorFontSize,
      compileTimeLimitSeconds: s.compileTimeLimitSeconds,
      welcomeDismissed: s.welcomeDismissed,
      environmentIssuesSeen: s.environmentIssuesSeen,
    },
    version: SETTINGS_VERSION,
  });
}

export function createSettingsStore() {
  const key = migrateLegacyStorageKey(StorageKey.settings);
  const { settings, writeBack } = parseStoredSettings(readItem(key));
  if (writeBack) writeItem(key, serializeSettings(settings));
  const store = createStore<SettingsState>((set, get) => {
    // Every setter writes every field, even when nothing changed.
    const update = (patch: Partial<Settings>) => {
      set(patch);
      writeItem(key, serializeSettings(get()));
    };
    return {
      ...settings,
      setAutoRecompile: (value) => update({ autoRecompile: value }),
      setVisualChangeReports: (value) => update({ visualChangeReports: value }),
      setVimMode: (value) => update({ vimMode: value }),
      setEditorFontSize: (value) => update({ editorFontSize: clampEditorFontSize(value) }),
      setCompileTimeLimitSeconds: (value) => update({ compileTimeLimitSeconds: clampCompileTimeLimit(value) }),
      dismissWelcome: () => update({ welcomeDismissed: true }),
      setEnvironmentIssuesSeen: (issues) => update({ environmentIssuesSeen: [...issues] }),
    };
  });
  return store;
}

let instance: ReturnType<typeof createSettingsStore> | null = null;

/** The page's settings store, created on first use (after the entry script ran). */
export function settingsStore() {
  if (!instance) instance = createSettingsStore();
  return instance;
}

export function useSettings<T>(selector: (s: SettingsState) => T): T {
  return useStore(settingsStore(), selector);
}
