// The project home, shown while no project is open: recent projects in a grid,
// the app's own folders, search, opening and the settings entry.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from 'react';
import {
  ChevronsLeft,
  ChevronsRight,
  CloudDownload,
  FilePlus2,
  Folder,
  FolderInput,
  FolderOpen,
  LayoutGrid,
  Pencil,
  Plus,
  Search,
  Settings,
  Sparkles,
  Trash2,
  Inbox,
  Bot,
  Wrench,
  RefreshCw,
} from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { AgentSetupPanel } from '@/chat/AgentSetupPanel';
import { agentStatusStore, useAgentStatus } from '@/chat/agentStatus';
import { environmentWizardStore, useEnvironmentWizard } from '@/environment/wizardStore';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { ThemeToggle } from '@/components/ThemeToggle';
import { LanguageSwitch } from '@/components/LanguageSwitch';
import { AppIcon } from '@/components/AppIcon';
import { invokeCommand } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { PRODUCT_NAME } from '@/entry/startup';
import { appVersion, openDialog } from '@/lib/shell';
import { errorText, notify } from '@/lib/notify';
import { cn } from '@/lib/cn';
import { SyncConnectionPanel } from '@/sync/SyncConnectionPanel';
import { SyncImportDialog } from '@/sync/SyncImportDialog';
import { syncConnectionStore, useSyncConnection } from '@/sync/connection';
import { pathName, projectsStore, useProjects, type ProjectFolder, type RecentProject } from '@/stores/projects';
import { isSearchShortcut } from '@/workspace/shortcuts';
import { AboutDialog } from '@/components/AboutDialog';
import { EnvironmentCard, providerDetailKey } from '@/environment/EnvironmentCard';
import { ProjectCard } from './ProjectCard';
import { filterProjects } from './filter';
import { searchedFolders } from './searchedFolders';
import { openAndRecord, openImportedProject } from './opening';
import { NewProjectPage, type CreationMode } from '@/templates/NewProjectPage';

const log = createLogger('app');

type View = 'projects' | 'settings';
type SettingsSection = 'provider' | 'environment' | 'sync';

/** The last non-empty component of a path. */
function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}


export function ProjectHome() {
  const { t } = useI18n();
  const recentProjects = useProjects((s) => s.recentProjects);
  const folders = useProjects((s) => s.folders);
  const folderView = useProjects((s) => s.folderView);
  const [view, setView] = useState<View>('projects');
  const [section, setSection] = useState<SettingsSection>('provider');
  const [collapsed, setCollapsed] = useState(false);
  const [search, setSearch] = useState('');
  const [creation, setCreation] = useState<CreationMode | null>(null);
  const [chooserOpen, setChooserOpen] = useState(false);
  const [toRemove, setToRemove] = useState<RecentProject | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [openingPath, setOpeningPath] = useState<string | null>(null);
  const [syncImportOpen, setSyncImportOpen] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const askedDefaults = useRef(false);
  const [lookedIn, setLookedIn] = useState<string[]>([]);

  const agentStatus = useAgentStatus((s) => s.status);
  const providerRequested = useEnvironmentWizard((s) => s.providerRequested);
  useEffect(() => {
    void agentStatusStore.getState().checkStatus();
  }, []);
  // The environment wizard's "Open agent settings", served whenever the home screen shows.
  useEffect(() => {
    if (!providerRequested) return;
    setView('settings');
    setSection('provider');
    environmentWizardStore.getState().clearProviderRequest();
  }, [providerRequested]);

  useEffect(() => {
    appVersion().then(setVersion, (error) => log.warn('Could not read the app version', { error: errorText(error) }));
  }, []);

  // Where projects turn up on their own, for the empty screen to say.
  useEffect(() => {
    let live = true;
    searchedFolders().then(
      (folders) => live && setLookedIn(folders),
      (error) => log.warn('Could not read the default project folders', { error: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, []);

  // Each time the home screen is shown (every start among them), the default
  // project folders are looked at again: a project put there since appears;
  // one the user removed from the list stays away.
  useEffect(() => {
    if (askedDefaults.current) return;
    askedDefaults.current = true;
    invokeCommand('list_default_projects').then(
      (candidates) => {
        if (!Array.isArray(candidates)) return;
        projectsStore().getState().addDiscoveredProjects(candidates.map((c) => c.path));
      },
      (error) => console.warn('Failed to discover default projects:', error),
    );
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isSearchShortcut(e)) return;
      e.preventDefault();
      setView('projects');
      requestAnimationFrame(() => {
        searchRef.current?.focus();
        searchRef.current?.select();
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const shown = useMemo(() => filterProjects(recentProjects, folderView, search), [recentProjects, folderView, search]);
  const viewedFolder = folders.find((f) => f.id === folderView);
  const folderTitle = folderView === 'unfiled' ? t('picker.unfiled') : viewedFolder?.name;
  const title = view === 'settings' ? t('picker.settings') : folderTitle ?? t('picker.allProjects');

  const importFolder = useCallback(async () => {
    try {
      const chosen = await openDialog({ title: t('picker.openProjectFolder'), directory: true, multiple: false });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      await openAndRecord(path);
    } catch (error) {
      console.warn('Failed to open project folder:', error);
      notify.error(t('picker.openFolderFailed'), { description: errorText(error) });
    }
  }, [t]);

  // A project the sync import brought in (here or from the settings panel).
  const openImported = useCallback((folder: string) => openImportedProject(folder, t), [t]);

  const openCard = useCallback(
    async (project: RecentProject) => {
      setOpeningPath(project.path);
      try {
        await openAndRecord(project.path);
      } catch (error) {
        setOpeningPath(null);
        console.warn('Failed to open project:', error);
        projectsStore().getState().removeRecentProject(project.path);
        const explanation = t('picker.openFailedDesc');
        const description = error instanceof Error && error.message ? `${error.message}\n${explanation}` : explanation;
        notify.error(t('picker.openFailed', { name: lastComponent(project.path) }), { description });
      }
    },
    [t],
  );

  if (creation) {
    return <NewProjectPage mode={creation} onBack={() => setCreation(null)} />;
  }

  return (
    <div className="flex h-full bg-background text-foreground" data-testid="home-screen">
      <aside
        className={cn(
          'flex shrink-0 flex-col border-r bg-sidebar text-sidebar-foreground transition-[width] duration-200',
          collapsed ? 'w-12' : 'w-56',
        )}
        data-testid="home-sidebar"
        data-collapsed={collapsed || undefined}
      >
        <div className={cn('app-topbar flex shrink-0 items-center border-b border-sidebar-border', collapsed ? 'justify-center px-1' : 'gap-2 px-3')}>
          {!collapsed && (
            <>
              <AppIcon className="size-6 rounded-md" />
              <span className="flex-1 text-[15px] font-semibold tracking-tight">{PRODUCT_NAME}</span>
            </>
          )}
          <TooltipIconButton
            label={collapsed ? t('picker.expandSidebar') : t('picker.collapseSidebar')}
            side="right"
            onClick={() => setCollapsed((c) => !c)}
            data-testid="home-sidebar-toggle"
          >
            {collapsed ? <ChevronsRight /> : <ChevronsLeft />}
          </TooltipIconButton>
        </div>

        <nav className="flex min-h-0 flex-1 flex-col gap-0.5 overflow-y-auto p-2">
          <NavItem
            icon={<LayoutGrid />}
            label={t('picker.allProjects')}
            active={view === 'projects' && folderView === null}
            collapsed={collapsed}
            testId="nav-all-projects"
            onClick={() => {
              setView('projects');
              projectsStore().getState().setFolderView(null);
            }}
          />
          {!collapsed && <FolderList activeView={view === 'projects' ? folderView : undefined} onViewFolder={() => setView('projects')} />}
          <div className="flex-1" />
          <NavItem
            icon={<Settings />}
            label={t('picker.settings')}
            active={view === 'settings'}
            collapsed={collapsed}
            testId="nav-settings"
            onClick={() => setView('settings')}
          />
        </nav>

        <div className={cn('flex shrink-0 items-center border-t border-sidebar-border py-2', collapsed ? 'justify-center px-1' : 'gap-1 px-3')}>
          {collapsed ? (
            <AppIcon className="size-5 rounded" />
          ) : (
            <>
              <button
                type="button"
                onClick={() => setAboutOpen(true)}
                title={t('about.title')}
                className="min-w-0 flex-1 truncate text-left text-xs text-muted-foreground hover:text-foreground"
                data-testid="app-version"
              >
                {PRODUCT_NAME} v{version ?? ''}
              </button>
              <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} version={version ?? ''} />
              <ThemeToggle />
              <LanguageSwitch />
            </>
          )}
        </div>
      </aside>

      <main className="flex min-w-0 flex-1 flex-col">
        <header className="app-topbar flex shrink-0 items-center gap-3 border-b px-6">
          <h1 className="min-w-0 truncate text-[15px] font-semibold" data-testid="home-title">
            {title}
          </h1>
          {view === 'projects' && (
            <>
              <div className="relative ml-auto w-72 max-w-[40%]">
                <Search className="pointer-events-none absolute left-2.5 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
                <Input
                  ref={searchRef}
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                  placeholder={folderTitle ? t('picker.searchInFolder', { folder: folderTitle }) : t('picker.searchAll')}
                  className="h-8 pl-8 pr-14"
                  data-testid="project-search"
                />
                <kbd className="pointer-events-none absolute right-2 top-1/2 -translate-y-1/2 rounded border bg-muted px-1.5 font-sans text-[10px] font-medium text-muted-foreground">
                  Ctrl K
                </kbd>
              </div>
              <Button variant="outline" size="sm" onClick={() => void importFolder()} data-testid="import-project">
                <FolderInput /> {t('picker.import')}
              </Button>
              <Button variant="outline" size="sm" onClick={() => setSyncImportOpen(true)} data-testid="import-scrivora">
                <CloudDownload /> {t('picker.importScrivora')}
              </Button>
              <Button size="sm" onClick={() => setChooserOpen(true)} data-testid="new-project">
                <Plus /> {t('picker.new')}
              </Button>
            </>
          )}
        </header>

        {view === 'settings' ? (
          <SettingsView section={section} onSection={setSection} appVersion={version} onImported={openImported} />
        ) : (
          <div className="min-h-0 flex-1 overflow-y-auto p-6" data-testid="project-grid-scroll">
            {(agentStatus === 'error' || agentStatus === 'not-authenticated') && (
              <div className="mb-4 flex items-center gap-3 rounded-xl border bg-card px-4 py-3 text-sm" data-testid="agent-setup-card">
                <Bot className="size-4 shrink-0 text-muted-foreground" />
                <p className="flex-1 text-muted-foreground">{t('home.agentMissing')}</p>
                <Button
                  size="sm"
                  variant="outline"
                  onClick={() => {
                    setView('settings');
                    setSection('provider');
                  }}
                  data-testid="agent-setup-open"
                >
                  {t('picker.setup')}
                </Button>
              </div>
            )}
            {shown.length === 0 ? (
              <div
                className="mx-auto mt-16 flex max-w-md flex-col items-center gap-4 rounded-xl border border-dashed px-8 py-12 text-center"
                data-testid="projects-empty"
              >
                <div className="flex size-12 items-center justify-center rounded-full bg-muted">
                  <Inbox className="size-5 text-muted-foreground" />
                </div>
                <p className="text-sm text-muted-foreground">{search.trim() ? t('picker.noMatching') : t('picker.noProjects')}</p>
                {recentProjects.length === 0 && lookedIn.length > 0 && (
                  <div className="flex flex-col items-center gap-1.5 text-sm text-muted-foreground" data-testid="searched-folders">
                    <p>{t('picker.searchedFolders')}</p>
                    {lookedIn.map((folder) => (
                      <code key={folder} className="rounded bg-muted px-1.5 py-0.5 font-mono text-xs text-foreground" data-testid="searched-folder">
                        {folder}
                      </code>
                    ))}
                    <p>{t('picker.importElsewhere')}</p>
                  </div>
                )}
                <div className="flex flex-wrap justify-center gap-2">
                  <Button size="sm" onClick={() => setChooserOpen(true)}>
                    <Plus /> {t('picker.new')}
                  </Button>
                  <Button size="sm" variant="outline" onClick={() => void importFolder()}>
                    <FolderInput /> {t('picker.import')}
                  </Button>
                  <Button size="sm" variant="outline" onClick={() => setSyncImportOpen(true)} data-testid="empty-import-scrivora">
                    <CloudDownload /> {t('picker.importScrivora')}
                  </Button>
                </div>
              </div>
            ) : (
              <div className="grid gap-x-5 gap-y-6 [grid-template-columns:repeat(auto-fill,minmax(180px,1fr))]" data-testid="project-grid">
                {shown.map((p) => (
                  <ProjectCard
                    key={p.path}
                    project={p}
                    opening={openingPath === p.path}
                    onOpen={(x) => {
                      if (!openingPath) void openCard(x);
                    }}
                    onRemove={setToRemove}
                  />
                ))}
              </div>
            )}
          </div>
        )}
      </main>

      <NewProjectChooser
        open={chooserOpen}
        onOpenChange={setChooserOpen}
        onChoose={(mode) => {
          setChooserOpen(false);
          setCreation(mode);
        }}
      />
      <RemoveProjectDialog project={toRemove} onClose={() => setToRemove(null)} />
      <SyncImportDialog open={syncImportOpen} onOpenChange={setSyncImportOpen} onImported={openImported} />
    </div>
  );
}

function NavItem({
  icon,
  label,
  active,
  collapsed,
  onClick,
  testId,
  actions,
}: {
  icon: ReactNode;
  label: string;
  active: boolean;
  collapsed: boolean;
  onClick: () => void;
  testId?: string;
  actions?: ReactNode;
}) {
  return (
    <div className="group/nav relative">
      <button
        type="button"
        onClick={onClick}
        data-testid={testId}
        data-active={active || undefined}
        aria-current={active ? 'page' : undefined}
        title={collapsed ? label : undefined}
        className={cn(
          'flex h-8 w-full items-center gap-2.5 rounded-md text-left text-[13px] outline-none transition-[color,background-color,box-shadow] hover:bg-sidebar-accent focus-visible:ring-[3px] focus-visible:ring-sidebar-ring/50 [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-muted-foreground',
          collapsed ? 'justify-center' : 'px-2.5',
          active && 'bg-sidebar-accent font-medium text-sidebar-accent-foreground [&_svg]:text-foreground',
        )}
      >
        {icon}
        {!collapsed && <span className="min-w-0 flex-1 truncate">{label}</span>}
      </button>
      {actions && !collapsed && (
        <div className="absolute right-1 top-1/2 flex -translate-y-1/2 gap-0.5 opacity-0 transition-opacity focus-within:opacity-100 group-hover/nav:opacity-100">
          {actions}
        </div>
      )}
    </div>
  );
}

function FolderList({ activeView, onViewFolder }: { activeView: string | null | undefined; onViewFolder: () => void }) {
  const { t } = useI18n();
  const folders = useProjects((s) => s.folders);
  const [dialog, setDialog] = useState<{ folder: ProjectFolder | null } | null>(null);
  const [removing, setRemoving] = useState<ProjectFolder | null>(null);
  const view = (id: string) => {
    projectsStore().getState().setFolderView(id);
    onViewFolder();
  };
  return (
    <div className="mt-3 flex flex-col gap-0.5" data-testid="folder-list">
      <div className="flex h-7 items-center justify-between pl-2.5 pr-1">
        <span className="text-[11px] font-medium uppercase tracking-wide text-muted-foreground">{t('folders.title')}</span>
        <TooltipIconButton label={t('folders.new')} onClick={() => setDialog({ folder: null })} className="size-6" data-testid="new-folder-button">
          <Plus />
        </TooltipIconButton>
      </div>
      <NavItem
        icon={<Folder />}
        label={t('picker.unfiled')}
        active={activeView === 'unfiled'}
        collapsed={false}
        testId="folder-unfiled"
        onClick={() => view('unfiled')}
      />
      {folders.map((f) => (
        <NavItem
          key={f.id}
          icon={activeView === f.id ? <FolderOpen /> : <Folder />}
          label={f.name}
          active={activeView === f.id}
          collapsed={false}
          testId="folder-item"
          onClick={() => view(f.id)}
          actions={
            <>
              <TooltipIconButton label={t('folders.renameAria', { name: f.name })} className="size-6" onClick={() => setDialog({ folder: f })}>
                <Pencil className="size-3.5" />
              </TooltipIconButton>
              <TooltipIconButton label={t('folders.removeAria', { name: f.name })} className="size-6" onClick={() => setRemoving(f)}>
                <Trash2 className="size-3.5" />
              </TooltipIconButton>
            </>
          }
        />
      ))}
      <FolderDialog
        state={dialog}
        onClose={() => setDialog(null)}
        onCreated={(id) => view(id)}
      />
      <Dialog open={removing !== null} onOpenChange={(open) => !open && setRemoving(null)}>
        <DialogContent title={t('folders.remove')} description={t('folders.removeDesc')} testId="remove-folder-dialog">
          <DialogFooter>
            <Button variant="outline" onClick={() => setRemoving(null)}>
              {t('common.cancel')}
            </Button>
            <Button
              variant="destructive"
              data-testid="remove-folder-confirm"
              onClick={() => {
                if (removing) projectsStore().getState().removeFolder(removing.id);
                setRemoving(null);
              }}
            >
              {t('folders.remove')}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}

function FolderDialog({
  state,
  onClose,
  onCreated,
}: {
  state: { folder: ProjectFolder | null } | null;
  onClose: () => void;
  onCreated: (id: string) => void;
}) {
  const { t } = useI18n();
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);
  const folder = state?.folder ?? null;

  useEffect(() => {
    if (state) {
      setName(state.folder?.name ?? '');
      setError('');
    }
  }, [state]);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    try {
      if (folder) projectsStore().getState().renameFolder(folder.id, name);
      else onCreated(projectsStore().getState().createFolder(name));
      onClose();
    } catch (err) {
      setError(errorText(err));
    }
  };

  return (
    <Dialog open={state !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        title={folder ? t('folders.rename') : t('folders.new')}
        description={t('folders.hint')}
        testId="folder-dialog"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          inputRef.current?.focus();
        }}
      >
        <form onSubmit={submit} className="flex flex-col gap-4">
          <div className="flex flex-col gap-1.5">
            <label className="text-sm font-medium" htmlFor="folder-name">
              {t('folders.name')}
            </label>
            <Input
              id="folder-name"
              ref={inputRef}
              value={name}
              onChange={(e) => {
                setName(e.target.value);
                setError('');
              }}
              data-testid="new-folder-input"
              aria-invalid={error ? true : undefined}
            />
            <p className="min-h-5 text-sm text-destructive" role="alert" data-testid="folder-dialog-error">
              {error}
            </p>
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              {t('common.cancel')}
            </Button>
            <Button type="submit" disabled={!name.trim()} data-testid="folder-dialog-submit">
              {folder ? t('common.save') : t('folders.create')}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function RemoveProjectDialog({ project, onClose }: { project: RecentProject | null; onClose: () => void }) {
  const { t } = useI18n();
  const name = project ? pathName(project.path) || t('picker.thisProject') : t('picker.thisProject');
  return (
    <Dialog open={project !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent title={t('picker.removeProject')} description={t('picker.removeProjectDesc', { name })} testId="remove-project-dialog">
        <DialogFooter>
          <Button variant="outline" onClick={onClose}>
            {t('common.cancel')}
          </Button>
          <Button
            variant="destructive"
            data-testid="remove-project-confirm"
            onClick={() => {
              if (project) projectsStore().getState().removeRecentProject(project.path, true);
              onClose();
            }}
          >
            {t('common.remove')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function NewProjectChooser({ open, onOpenChange, onChoose }: { open: boolean; onOpenChange: (open: boolean) => void; onChoose: (mode: CreationMode) => void }) {
  const { t } = useI18n();
  const choice = (mode: CreationMode, icon: ReactNode, title: string, detail: string, badge?: string) => (
    <button
      type="button"
      onClick={() => onChoose(mode)}
      data-testid={`new-project-${mode}`}
      className="flex w-full items-start gap-4 rounded-lg border p-4 text-left transition-colors hover:border-foreground/20 hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50 outline-none"
    >
      <div className="flex size-10 shrink-0 items-center justify-center rounded-md bg-muted [&_svg]:size-5">{icon}</div>
      <div className="flex min-w-0 flex-col gap-1">
        <span className="flex items-center gap-2 text-sm font-medium">
          {title}
          {badge && <span className="rounded-full bg-primary px-2 py-px text-[10px] font-medium text-primary-foreground">{badge}</span>}
        </span>
        <span className="text-sm text-muted-foreground">{detail}</span>
      </div>
    </button>
  );
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent title={t('picker.createNewProject')} description={t('picker.howStart')} testId="new-project-chooser" className="sm:max-w-lg">
        <div className="flex flex-col gap-3">
          {choice('template', <Sparkles />, t('picker.guidedSetup'), t('picker.pickTemplate'), t('picker.recommended'))}
          {choice('scratch', <FilePlus2 />, t('picker.blankDocument'), t('picker.emptyLatex'))}
        </div>
      </DialogContent>
    </Dialog>
  );
}

interface SettingsViewProps {
  section: SettingsSection;
  onSection: (s: SettingsSection) => void;
  appVersion: string | null;
  onImported: (folder: string) => Promise<void>;
}

function SettingsView({ section, onSection, appVersion, onImported }: SettingsViewProps) {
  const { t } = useI18n();
  const syncServer = useSyncConnection((s) => s.connection?.serverUrl ?? null);
  const agentStatus = useAgentStatus((s) => s.status);
  useEffect(() => {
    void syncConnectionStore().getState().load();
  }, []);
  const sections: { id: SettingsSection; icon: ReactNode; label: string; detail: string; title: string }[] = [
    { id: 'provider', icon: <Bot />, label: t('picker.provider'), detail: t(providerDetailKey(agentStatus)), title: t('picker.provider') },
    { id: 'environment', icon: <Wrench />, label: t('picker.environment'), detail: t('picker.pythonSkills'), title: t('picker.environment') },
    {
      id: 'sync',
      icon: <RefreshCw />,
      label: t('picker.scrivora'),
      detail: syncServer ? syncServer.replace(/^https?:\/\//i, '') : t('picker.setup'),
      title: t('picker.scrivoraPanel'),
    },
  ];
  const current = sections.find((s) => s.id === section) ?? sections[0]!;
  return (
    <div className="flex min-h-0 flex-1 gap-6 overflow-y-auto p-6" data-testid="settings-view">
      <div className="flex w-60 shrink-0 flex-col gap-1">
        {sections.map((s) => (
          <button
            key={s.id}
            type="button"
            onClick={() => onSection(s.id)}
            data-testid={`settings-section-${s.id}`}
            data-active={s.id === section || undefined}
            className={cn(
              'flex items-center gap-3 rounded-lg px-3 py-2.5 text-left outline-none transition-[color,background-color,box-shadow] hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50 [&_svg]:size-4 [&_svg]:text-muted-foreground',
              s.id === section && 'bg-accent',
            )}
          >
            {s.icon}
            <span className="flex min-w-0 flex-col">
              <span className="text-sm font-medium">{s.label}</span>
              <span className="truncate text-xs text-muted-foreground">{s.detail}</span>
            </span>
          </button>
        ))}
      </div>
      <section className="flex min-h-80 flex-1 flex-col rounded-xl border bg-card" data-testid={`settings-panel-${current.id}`}>
        <div className="flex items-center gap-2 border-b px-5 py-3.5 [&_svg]:size-4 [&_svg]:text-muted-foreground">
          {current.icon}
          <h2 className="text-sm font-semibold">{current.title}</h2>
        </div>
        <div className="min-h-0 flex-1">
          {current.id === 'provider' && (
            <div className="p-5">
              <AgentSetupPanel />
            </div>
          )}
          {current.id === 'environment' && <EnvironmentCard appVersion={appVersion} onSection={onSection} />}
          {current.id === 'sync' && <SyncConnectionPanel onImported={onImported} />}
        </div>
      </section>
    </div>
  );
}
