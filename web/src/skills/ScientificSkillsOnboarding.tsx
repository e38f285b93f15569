// The skills dialog: the built-in catalogue of scientific agent skills, the
// installation of the curated set with its progress, reading a skill's
// SKILL.md, importing a skill folder, deleting one skill or all of them. It is
// loaded as a chunk of its own the first time someone opens it.
import { useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { useStore } from 'zustand';
import {
  Activity,
  ArrowLeft,
  Atom,
  BarChart3,
  BookOpen,
  Brain,
  CircleAlert,
  CircleCheck,
  Dna,
  Download,
  FlaskConical,
  FolderInput,
  Gem,
  HeartPulse,
  Lightbulb,
  Loader2,
  Microscope,
  Pipette,
  RefreshCw,
  Scan,
  Settings,
  Telescope,
  Trash2,
  X,
  type LucideProps,
} from 'lucide-react';
import { Dialog as D } from 'radix-ui';
import { useI18n } from '@/i18n/I18nProvider';
import { isTranslationKey, type TranslationKey } from '@/i18n/translations';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Tooltip } from '@/components/ui/tooltip';
import { cn } from '@/lib/cn';
import { openWithSystem } from '@/lib/shell';
import { createSkillsDialogStore, type SkillsDialogState, type SkillsDialogStore } from './skillsDialogStore';
import { installProgress, installStatus, shownCategories, shownCategory, totalSkills, type SkillCategory, type SkillEntry } from './skills';

/** A catalogue group's name in the page's language; a group the tables do not know keeps its own. */
export function categoryName(category: { id: string; name: string }, t: (key: TranslationKey) => string): string {
  const key = `skills.category.${category.id.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase())}`;
  return isTranslationKey(key) ? t(key) : category.name;
}

/** The public repository of the curated set, named in the dialog's header. */
export const SKILLS_REPOSITORY_URL = 'https://github.com/K-Dense-AI/scientific-agent-skills';
const SKILLS_REPOSITORY_LABEL = 'K-Dense-AI/scientific-agent-skills';
const DEFAULT_LOCATION = '~/.agents/skills/';

const ICONS: Record<string, ComponentType<LucideProps>> = {
  dna: Dna,
  helix: Dna,
  'flask-conical': FlaskConical,
  'heart-pulse': HeartPulse,
  'bar-chart-3': BarChart3,
  brain: Brain,
  'book-open': BookOpen,
  microscope: Microscope,
  settings: Settings,
  atom: Atom,
  activity: Activity,
  scan: Scan,
  gem: Gem,
  telescope: Telescope,
  pipette: Pipette,
  lightbulb: Lightbulb,
};

function CategoryIcon({ icon, className }: { icon: string; className?: string }) {
  const Icon = ICONS[icon] ?? FlaskConical;
  return <Icon className={className} aria-hidden />;
}

function Spinner() {
  return <Loader2 className="animate-spin" aria-hidden />;
}

function useSkills<T>(store: SkillsDialogStore, select: (s: SkillsDialogState) => T): T {
  return useStore(store, select);
}

export interface ScientificSkillsOnboardingProps {
  onClose(): void;
}

export function ScientificSkillsOnboarding({ onClose }: ScientificSkillsOnboardingProps) {
  const { t } = useI18n();
  // The store translates its notifications in the language of the moment.
  const translate = useRef(t);
  translate.current = t;
  const [store] = useState(() => createSkillsDialogStore((key, vars) => translate.current(key, vars)));
  useEffect(() => store.getState().mount(), [store]);

  const showInstall = useSkills(store, (s) => s.installing || s.complete || s.error !== null);
  return showInstall ? <SkillsInstallView store={store} onClose={onClose} /> : <SkillsCatalogue store={store} onClose={onClose} />;
}

export default ScientificSkillsOnboarding;

function SkillsInstallView({ store, onClose }: { store: SkillsDialogStore; onClose(): void }) {
  const { t } = useI18n();
  const complete = useSkills(store, (s) => s.complete);
  const error = useSkills(store, (s) => s.error);
  const lines = useSkills(store, (s) => s.logLines);
  const count = useSkills(store, (s) => s.result?.skills_installed ?? 0);
  const failed = error !== null;
  const progress = installProgress(lines, complete);
  const status = installStatus(lines, complete, failed);
  const statusText =
    status.kind === 'done' ? t('skills.done') : status.kind === 'error' ? t('skills.error') : status.kind === 'starting' ? t('skills.starting') : status.text;
  const title = complete ? t('skills.installationComplete') : failed ? t('skills.installationFailed') : t('skills.installing');
  const titleIcon = complete ? (
    <CircleCheck className="size-5 text-emerald-600 dark:text-emerald-400" aria-hidden />
  ) : failed ? (
    <CircleAlert className="size-5 text-destructive" aria-hidden />
  ) : (
    <Download className="size-5 text-primary" aria-hidden />
  );

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        title={
          <span className="flex items-center gap-2">
            {titleIcon}
            {title}
          </span>
        }
        description={complete ? t('skills.installedCount', { count }) : undefined}
        showClose={false}
        testId="skills-install-view"
        className="sm:max-w-md"
      >
        <button
          type="button"
          aria-label={t('common.close')}
          onClick={onClose}
          className="absolute right-4 top-4 rounded-sm p-0.5 text-muted-foreground opacity-70 outline-none transition-opacity hover:opacity-100 focus-visible:ring-2 focus-visible:ring-ring/50"
          data-testid="skills-install-close"
        >
          <X className="size-4" />
        </button>
        <div className="flex flex-col gap-2">
          <div
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress}
            className="h-2 w-full overflow-hidden rounded-full bg-muted"
            data-testid="skills-progress"
            data-value={progress}
          >
            <div
              className={cn('h-full rounded-full transition-[width] duration-300', failed ? 'bg-destructive' : 'bg-primary')}
              style={{ width: `${progress}%` }}
            />
          </div>
          <div className="flex items-center justify-between gap-3 text-xs text-muted-foreground">
            <span className="min-w-0 truncate" title={statusText} data-testid="skills-status-line">
              {statusText}
            </span>
            <span className="shrink-0 tabular-nums" data-testid="skills-percent">
              {progress}%
            </span>
          </div>
        </div>
        {failed && (
          <div
            className="max-h-40 overflow-auto whitespace-pre-wrap break-words rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-xs text-destructive"
            data-testid="skills-install-error"
          >
            {error}
          </div>
        )}
        {(complete || failed) && (
          <DialogFooter>
            {failed && (
              <Button variant="outline" onClick={() => void store.getState().install()} data-testid="skills-retry">
                <RefreshCw />
                {t('common.retry')}
              </Button>
            )}
            <Button onClick={onClose} variant={failed ? 'secondary' : 'default'} data-testid="skills-install-done">
              {complete ? t('setup.done') : t('common.close')}
            </Button>
          </DialogFooter>
        )}
      </DialogContent>
    </Dialog>
  );
}

function SkillsCatalogue({ store, onClose }: { store: SkillsDialogStore; onClose(): void }) {
  const { t } = useI18n();
  const catalogue = useSkills(store, (s) => s.catalogue);
  const status = useSkills(store, (s) => s.status);
  const installedSkills = useSkills(store, (s) => s.installed);
  const selectedId = useSkills(store, (s) => s.selectedCategoryId);
  const uninstalling = useSkills(store, (s) => s.uninstalling);
  const importing = useSkills(store, (s) => s.importing);
  const installing = useSkills(store, (s) => s.installing);
  const importedName = t('skills.imported');
  const shown = useMemo(() => shownCategories(catalogue, installedSkills, importedName), [catalogue, installedSkills, importedName]);
  const category = shownCategory(shown, selectedId);
  const installedFolders = useMemo(() => new Set(installedSkills.map((s) => s.folder)), [installedSkills]);
  const installed = status?.installed ?? false;
  const actions = store.getState();

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-50 bg-black/40 backdrop-blur-[1px]" />
        <D.Content
          className="fixed left-1/2 top-1/2 z-50 flex h-[min(36rem,calc(100vh-2rem))] w-[min(56rem,calc(100vw-2rem))] -translate-x-1/2 -translate-y-1/2 flex-col overflow-hidden rounded-xl border bg-popover text-popover-foreground shadow-2xl"
          data-testid="skills-dialog"
          data-installed={installed || undefined}
        >
          <header className="flex shrink-0 items-start gap-4 border-b px-6 py-4">
            <div className="flex min-w-0 flex-1 flex-col gap-1.5">
              <D.Title className="text-base font-semibold leading-none tracking-tight">{t('skills.title')}</D.Title>
              <D.Description className="text-[13px] leading-snug text-muted-foreground" data-testid="skills-summary">
                {t('skills.summary', { total: totalSkills(shown), groups: shown.length })}{' '}
                <a
                  href={SKILLS_REPOSITORY_URL}
                  className="font-medium text-foreground underline underline-offset-2 hover:text-primary"
                  onClick={(e) => {
                    e.preventDefault();
                    void openWithSystem(SKILLS_REPOSITORY_URL);
                  }}
                >
                  {SKILLS_REPOSITORY_LABEL}
                </a>
              </D.Description>
            </div>
            <div className="flex shrink-0 flex-wrap items-center justify-end gap-2">
              {installed ? (
                <>
                  <span
                    className="rounded-full bg-emerald-500/15 px-2.5 py-0.5 text-xs font-medium text-emerald-700 dark:text-emerald-300"
                    data-testid="skills-installed-count"
                  >
                    {t('skills.installed', { count: status?.skill_count ?? 0 })}
                  </span>
                  <Button size="sm" variant="outline" onClick={() => void actions.install()} data-testid="skills-update">
                    <RefreshCw />
                    {t('skills.update')}
                  </Button>
                  <Button
                    size="sm"
                    variant="outline"
                    disabled={uninstalling}
                    onClick={() => actions.setUninstallConfirmOpen(true)}
                    data-testid="skills-uninstall"
                  >
                    {uninstalling ? <Spinner /> : <Trash2 />}
                    {t('skills.uninstall')}
                  </Button>
                </>
              ) : (
                <Button size="sm" onClick={() => void actions.install()} data-testid="skills-install-all">
                  <Download />
                  {t('skills.installAll')}
                </Button>
              )}
              <Button
                size="sm"
                variant="outline"
                disabled={importing || installing || uninstalling}
                onClick={() => void actions.importSkill()}
                data-testid="skills-import"
              >
                {importing ? <Spinner /> : <FolderInput />}
                {t('skills.importSkill')}
              </Button>
            </div>
          </header>
          <div className="flex min-h-0 flex-1">
            <nav className="flex w-56 shrink-0 flex-col gap-0.5 overflow-y-auto border-r p-2" data-testid="skills-categories">
              {shown.map((c) => (
                <Tooltip key={c.id} content={categoryName(c, t)} side="right">
                  <button
                    type="button"
                    onClick={() => actions.selectCategory(c.id)}
                    className={cn(
                      'flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-[13px] outline-none transition-colors hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/50',
                      c.id === category?.id && 'bg-accent font-medium text-accent-foreground',
                    )}
                    aria-pressed={c.id === category?.id}
                    data-testid={`skills-category-${c.id}`}
                  >
                    <CategoryIcon icon={c.icon} className="size-4 shrink-0 text-muted-foreground" />
                    <span className="min-w-0 truncate">{categoryName(c, t)}</span>
                  </button>
                </Tooltip>
              ))}
            </nav>
            <div className="min-w-0 flex-1 overflow-y-auto p-5">
              {category ? (
                <SkillCategoryView
                  store={store}
                  category={category}
                  installed={installed}
                  installedFolders={installedFolders}
                />
              ) : (
                <p className="flex h-full items-center justify-center text-sm text-muted-foreground" data-testid="skills-select-category">
                  {t('skills.selectCategory')}
                </p>
              )}
            </div>
          </div>
          <footer className="flex shrink-0 items-center gap-3 border-t px-6 py-3">
            <span className="min-w-0 flex-1 truncate font-mono text-xs text-muted-foreground" data-testid="skills-location">
              {status?.location ?? DEFAULT_LOCATION}
            </span>
            <Button variant="outline" size="sm" onClick={onClose} data-testid="skills-close">
              {t('common.close')}
            </Button>
          </footer>
          <DeleteSkillConfirmation store={store} />
          <UninstallConfirmation store={store} />
        </D.Content>
      </D.Portal>
    </Dialog>
  );
}

function DeleteSkillButton({ store, entry }: { store: SkillsDialogStore; entry: SkillEntry }) {
  const { t } = useI18n();
  const deleting = useSkills(store, (s) => s.deletingFolder === entry.folder);
  return (
    <Tooltip content={t('skills.deleteSkillShort')}>
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label={t('skills.deleteSkillAria', { name: entry.name })}
        disabled={deleting}
        className="text-muted-foreground hover:text-destructive"
        onClick={(e) => {
          e.stopPropagation();
          store.getState().requestDelete(entry);
        }}
        data-testid={`skills-delete-${entry.folder}`}
      >
        {deleting ? <Spinner /> : <Trash2 />}
      </Button>
    </Tooltip>
  );
}

function Badge({ children, tone = 'muted', testId }: { children: ReactNode; tone?: 'muted' | 'ok'; testId?: string }) {
  return (
    <span
      className={cn(
        'rounded-full px-2 py-0.5 text-[11px] font-medium',
        tone === 'ok' ? 'bg-emerald-500/15 text-emerald-700 dark:text-emerald-300' : 'bg-muted text-muted-foreground',
      )}
      data-testid={testId}
    >
      {children}
    </span>
  );
}

function SkillCategoryView({
  store,
  category,
  installed,
  installedFolders,
}: {
  store: SkillsDialogStore;
  category: SkillCategory;
  installed: boolean;
  installedFolders: ReadonlySet<string>;
}) {
  const { t } = useI18n();
  const open = useSkills(store, (s) => s.openSkill);
  const content = useSkills(store, (s) => s.content);
  const loading = useSkills(store, (s) => s.contentLoading);
  const error = useSkills(store, (s) => s.contentError);
  const actions = store.getState();

  if (open) {
    return (
      <div className="flex flex-col gap-3" data-testid="skills-open-skill" data-folder={open.folder}>
        <button
          type="button"
          onClick={() => actions.closeSkill()}
          className="flex w-fit items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
          data-testid="skills-back"
        >
          <ArrowLeft className="size-3.5" aria-hidden />
          {categoryName(category, t)}
        </button>
        <div className="flex items-center gap-3">
          <CategoryIcon icon={category.icon} className="size-5 shrink-0 text-muted-foreground" />
          <div className="flex min-w-0 flex-1 flex-col">
            <span className="truncate text-sm font-semibold">{open.name}</span>
            <span className="truncate font-mono text-xs text-muted-foreground">{open.folder}</span>
          </div>
          {installedFolders.has(open.folder) && <DeleteSkillButton store={store} entry={open} />}
        </div>
        {loading ? (
          <p className="text-sm text-muted-foreground">{t('skills.loadingContent')}</p>
        ) : error !== null ? (
          <div className="whitespace-pre-wrap break-words rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-xs text-destructive" data-testid="skills-content-error">
            {error}
          </div>
        ) : (
          <pre className="whitespace-pre-wrap break-words rounded-md border bg-muted/40 p-3 font-mono text-xs leading-relaxed" data-testid="skills-content">
            {content}
          </pre>
        )}
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-4" data-testid="skills-category-view" data-category={category.id}>
      <div className="flex flex-wrap items-center gap-2">
        <CategoryIcon icon={category.icon} className="size-5 shrink-0 text-muted-foreground" />
        <h3 className="text-sm font-semibold">{categoryName(category, t)}</h3>
        <Badge testId="skills-category-count">{t('skills.count', { count: category.skill_count })}</Badge>
        {installed && <Badge tone="ok">{t('skills.installedBadge')}</Badge>}
      </div>
      <div className="flex flex-col gap-2">
        <h4 className="text-xs font-medium uppercase tracking-wide text-muted-foreground">{t('skills.title')}</h4>
        <div className="grid grid-cols-2 gap-2">
          {category.skills.map((entry) => (
            <div
              key={entry.folder}
              role="button"
              tabIndex={0}
              onClick={() => void actions.toggleSkill(entry)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  void actions.toggleSkill(entry);
                }
              }}
              className="flex min-h-10 cursor-pointer items-center gap-2 rounded-md border px-3 py-1.5 text-[13px] outline-none transition-colors hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/50"
              data-testid={`skills-entry-${entry.folder}`}
              data-installed={installedFolders.has(entry.folder) || undefined}
            >
              <span className="min-w-0 flex-1 truncate" title={entry.name}>
                {entry.name}
              </span>
              {installedFolders.has(entry.folder) && <DeleteSkillButton store={store} entry={entry} />}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

/** "Cancel" and a destructive confirmation, both disabled while the work runs. */
function ConfirmButtons({
  busy,
  label,
  onCancel,
  onConfirm,
  testId,
}: {
  busy: boolean;
  label: string;
  onCancel(): void;
  onConfirm(): void;
  testId: string;
}) {
  const { t } = useI18n();
  return (
    <DialogFooter>
      <Button variant="outline" disabled={busy} onClick={onCancel}>
        {t('common.cancel')}
      </Button>
      <Button variant="destructive" disabled={busy} onClick={onConfirm} data-testid={testId}>
        {busy && <Spinner />}
        {label}
      </Button>
    </DialogFooter>
  );
}

function DeleteSkillConfirmation({ store }: { store: SkillsDialogStore }) {
  const { t } = useI18n();
  const request = useSkills(store, (s) => s.deleteRequest);
  const deleting = useSkills(store, (s) => s.deletingFolder !== null);
  const actions = store.getState();
  const name = request?.name || t('skills.thisSkill');
  return (
    <Dialog open={request !== null} onOpenChange={(open) => !open && actions.cancelDelete()}>
      <DialogContent title={t('skills.deleteSkill')} description={t('skills.deleteSkillDesc', { name })} showClose={!deleting} closeLabel={t('common.close')} testId="skills-delete-confirm">
        <code className="truncate rounded bg-muted px-2 py-1 font-mono text-xs">{request?.folder}</code>
        <ConfirmButtons
          busy={deleting}
          label={t('skills.delete')}
          onCancel={() => actions.cancelDelete()}
          onConfirm={() => void actions.confirmDelete()}
          testId="skills-delete-confirm-button"
        />
      </DialogContent>
    </Dialog>
  );
}

function UninstallConfirmation({ store }: { store: SkillsDialogStore }) {
  const { t } = useI18n();
  const open = useSkills(store, (s) => s.uninstallConfirmOpen);
  const uninstalling = useSkills(store, (s) => s.uninstalling);
  const count = useSkills(store, (s) => s.status?.skill_count ?? 0);
  const actions = store.getState();
  return (
    <Dialog open={open} onOpenChange={(next) => actions.setUninstallConfirmOpen(next)}>
      <DialogContent
        title={t('skills.uninstallAllSkills')}
        description={t('skills.uninstallAllDesc')}
        showClose={!uninstalling}
        closeLabel={t('common.close')}
        testId="skills-uninstall-confirm"
      >
        <div className="rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm text-destructive">
          {t('skills.uninstallAllCount', { count })}
        </div>
        <ConfirmButtons
          busy={uninstalling}
          label={t('skills.uninstallAll')}
          onCancel={() => actions.setUninstallConfirmOpen(false)}
          onConfirm={() => void actions.uninstall()}
          testId="skills-uninstall-confirm-button"
        />
      </DialogContent>
    </Dialog>
  );
}
