// The skills dialog's state and actions: one store per open dialog. Everything
// comes from the host's skills commands on the global skills folder
// (projectPath null); the installer's progress arrives as "skills-install-log"
// lines. Work that finishes after the dialog closed changes nothing: every
// continuation checks that the mount it started under is still the current one.
import { createStore } from 'zustand/vanilla';
import { invokeCommand, listenEvent } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { errorText } from '@/lib/errors';
import { notify } from '@/lib/notify';
import { openDialog } from '@/lib/shell';
import type { TranslationKey, TranslationVars } from '@/i18n/translations';
import {
  appendLogLine,
  IMPORTED_CATEGORY_ID,
  INSTALL_LOG_EVENT,
  needsWaitingLine,
  PREPARING_LINE,
  WAITING_LINE,
  type InstallLogPayload,
  type InstallResult,
  type SkillCategory,
  type SkillEntry,
  type SkillInfo,
  type SkillsStatus,
} from './skills';

/** How long the installer may stay silent before the view says it is waiting. */
export const WAITING_AFTER_MS = 2500;
/** A breath between showing the install view and starting the command. */
export const INSTALL_START_DELAY_MS = 150;

export interface SkillsDialogState {
  catalogue: SkillCategory[];
  status: SkillsStatus | null;
  installed: SkillInfo[];

  installing: boolean;
  complete: boolean;
  result: InstallResult | null;
  error: string | null;
  logLines: string[];
  logArrived: boolean;

  selectedCategoryId: string | null;
  openSkill: SkillEntry | null;
  content: string | null;
  contentLoading: boolean;
  contentError: string | null;

  deleteRequest: SkillEntry | null;
  deletingFolder: string | null;
  uninstallConfirmOpen: boolean;
  uninstalling: boolean;
  importing: boolean;

  /** Subscribes, refreshes and loads the catalogue; the returned function ends this mount. */
  mount(): () => void;
  refresh(): Promise<void>;
  install(): Promise<void>;
  uninstall(): Promise<void>;
  importSkill(): Promise<void>;
  selectCategory(id: string): void;
  toggleSkill(entry: SkillEntry): Promise<void>;
  closeSkill(): void;
  requestDelete(entry: SkillEntry): void;
  cancelDelete(): void;
  confirmDelete(): Promise<void>;
  setUninstallConfirmOpen(open: boolean): void;
}

export type Translate = (key: TranslationKey, vars?: TranslationVars) => string;

const log = createLogger('skills');

export function createSkillsDialogStore(t: Translate) {
  // Each mount gets a number; work started under an older one is dropped.
  let mounted = 0;
  let alive = false;
  // Only the latest opening of a skill may write its content.
  let contentRequest = 0;

  const store = createStore<SkillsDialogState>((set, get) => {
    const current = (generation: number) => alive && generation === mounted;

    return {
      catalogue: [],
      status: null,
      installed: [],
      installing: false,
      complete: false,
      result: null,
      error: null,
      logLines: [],
      logArrived: false,
      selectedCategoryId: null,
      openSkill: null,
      content: null,
      contentLoading: false,
      contentError: null,
      deleteRequest: null,
      deletingFolder: null,
      uninstallConfirmOpen: false,
      uninstalling: false,
      importing: false,

      mount() {
        const generation = ++mounted;
        alive = true;
        let unlisten: (() => Promise<void>) | null = null;
        let ended = false;
        listenEvent<InstallLogPayload>(INSTALL_LOG_EVENT, (event) => {
          if (!current(generation)) return;
          const line = String(event.payload);
          set((s) => ({ logLines: appendLogLine(s.logLines, line), logArrived: true }));
        }).then(
          (stop) => {
            // A subscription that completes after the dialog closed is released at once.
            if (ended) void stop();
            else unlisten = stop;
          },
          (error: unknown) => log.warn('Listening to the installer log failed', { error: errorText(error) }),
        );
        void get().refresh();
        invokeCommand('get_skill_categories').then(
          (catalogue) => {
            if (!current(generation)) return;
            set({ catalogue, selectedCategoryId: catalogue[0]?.id ?? null });
          },
          (error: unknown) => console.error('Failed to load the skills catalogue', error),
        );
        return () => {
          ended = true;
          if (generation === mounted) alive = false;
          if (unlisten) void unlisten();
        };
      },

      async refresh() {
        const generation = mounted;
        try {
          const [status, installed] = await Promise.all([
            invokeCommand('check_skills_installed', { projectPath: null }),
            invokeCommand('list_installed_skills', { projectPath: null }),
          ]);
          if (current(generation)) set({ status, installed });
        } catch {
          if (current(generation)) set({ status: null, installed: [] });
        }
      },

      async install() {
        const generation = mounted;
        set({ logArrived: false, logLines: [PREPARING_LINE], installing: true, complete: false, result: null, error: null });
        const timer = setTimeout(() => {
          const s = get();
          if (current(generation) && needsWaitingLine(s.logLines, s.logArrived)) set({ logLines: [...s.logLines, WAITING_LINE] });
        }, WAITING_AFTER_MS);
        await new Promise((resolve) => setTimeout(resolve, INSTALL_START_DELAY_MS));
        if (!current(generation)) {
          clearTimeout(timer);
          return;
        }
        try {
          const result = await invokeCommand('install_scientific_skills_global');
          clearTimeout(timer);
          if (!current(generation)) return;
          set({ result, complete: true, installing: false });
          await get().refresh();
        } catch (error) {
          clearTimeout(timer);
          if (!current(generation)) return;
          const text = errorText(error);
          set((s) => ({ logLines: appendLogLine(s.logLines, text), error: text, installing: false }));
        }
      },

      async uninstall() {
        const generation = mounted;
        set({ uninstalling: true });
        try {
          await invokeCommand('uninstall_scientific_skills', { projectPath: null });
          if (!current(generation)) return;
          await get().refresh();
          notify.success(t('skills.allUninstalled'));
        } catch (error) {
          console.error('Failed to uninstall skills', error);
          if (current(generation)) notify.error(t('skills.uninstallFailed', { error: errorText(error) }));
        } finally {
          if (current(generation)) set({ uninstalling: false, uninstallConfirmOpen: false });
        }
      },

      async importSkill() {
        const generation = mounted;
        set({ importing: true });
        try {
          const chosen = await openDialog({ directory: true, multiple: false, title: t('skills.importFolder') });
          if (typeof chosen !== 'string' || !chosen || !current(generation)) return;
          const imported = await invokeCommand('import_skill_from_folder', { sourcePath: chosen });
          if (!current(generation)) return;
          await get().refresh();
          if (!current(generation)) return;
          get().selectCategory(IMPORTED_CATEGORY_ID);
          const description = imported.length === 1 ? imported[0]!.name : t('skills.importCount', { count: imported.length });
          notify.success(t('skills.importOk'), { description });
        } catch (error) {
          if (current(generation)) notify.error(t('skills.importFailed'), { description: errorText(error) });
        } finally {
          if (current(generation)) set({ importing: false });
        }
      },

      selectCategory(id) {
        contentRequest++;
        set({ selectedCategoryId: id, openSkill: null, content: null, contentLoading: false, contentError: null });
      },

      async toggleSkill(entry) {
        if (get().openSkill?.folder === entry.folder) {
          get().closeSkill();
          return;
        }
        const generation = mounted;
        const request = ++contentRequest;
        set({ openSkill: entry, content: null, contentError: null, contentLoading: true });
        const fresh = () => current(generation) && request === contentRequest;
        try {
          const content = await invokeCommand('get_skill_content', { skillFolder: entry.folder, projectPath: null });
          if (fresh()) set({ content, contentLoading: false });
        } catch (error) {
          if (fresh()) set({ contentError: errorText(error), contentLoading: false });
        }
      },

      closeSkill() {
        contentRequest++;
        set({ openSkill: null, content: null, contentLoading: false, contentError: null });
      },

      requestDelete(entry) {
        set({ deleteRequest: entry });
      },

      cancelDelete() {
        if (get().deletingFolder === null) set({ deleteRequest: null });
      },

      async confirmDelete() {
        const entry = get().deleteRequest;
        if (!entry || get().deletingFolder !== null) return;
        const generation = mounted;
        set({ deletingFolder: entry.folder });
        try {
          await invokeCommand('delete_installed_skill', { skillFolder: entry.folder });
          if (!current(generation)) return;
          notify.success(t('skills.deletedOk'), { description: entry.name });
          set({ deleteRequest: null });
          await get().refresh();
        } catch (error) {
          if (current(generation)) notify.error(t('skills.deleteFailed'), { description: errorText(error) });
        } finally {
          if (current(generation)) set({ deletingFolder: null });
        }
      },

      setUninstallConfirmOpen(open) {
        if (!open && get().uninstalling) return;
        set({ uninstallConfirmOpen: open });
      },
    };
  });
  return store;
}

export type SkillsDialogStore = ReturnType<typeof createSkillsDialogStore>;
