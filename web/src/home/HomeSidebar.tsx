// The home screen's sidebar: all projects, the user's folders of projects
// (new, rename, remove), settings, and the app's version, theme and language.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ChevronsLeft, ChevronsRight, Folder, FolderOpen, LayoutGrid, Pencil, Plus, Settings, Trash2 } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { ThemeToggle } from '@/components/ThemeToggle';
import { LanguageSwitch } from '@/components/LanguageSwitch';
import { AppIcon } from '@/components/AppIcon';
import { AboutDialog } from '@/components/AboutDialog';
import { PRODUCT_NAME } from '@/entry/startup';
import { errorText } from '@/lib/notify';
import { cn } from '@/lib/cn';
import { projectsStore, useProjects, type ProjectFolder } from '@/stores/projects';
import type { HomeView } from './useHomeView';

export interface HomeSidebarProps {
  collapsed: boolean;
  setCollapsed(collapsed: boolean | ((collapsed: boolean) => boolean)): void;
  view: HomeView;
  setView(view: HomeView): void;
  folderView: string | null;
  version: string | null;
  aboutOpen: boolean;
  setAboutOpen(open: boolean): void;
}

export function HomeSidebar({ collapsed, setCollapsed, view, setView, folderView, version, aboutOpen, setAboutOpen }: HomeSidebarProps) {
  const { t } = useI18n();
  return (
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

