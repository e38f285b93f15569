// The project sidebar's frame: the header with the project's name, closing the
// project and the layout controls, the project's file tree, the outline and
// the environment rows.
import { useEffect, useState, type ReactNode } from 'react';
import { Panel, PanelGroup, PanelResizeHandle } from 'react-resizable-panels';
import { Boxes, Code2, FolderOpen, ListTree, PanelLeft, X } from 'lucide-react';
import { HoverCard, Switch } from 'radix-ui';
import { appVersion } from '@/lib/shell';
import { useI18n } from '@/i18n/I18nProvider';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { cn } from '@/lib/cn';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { errorText } from '@/lib/notify';
import { documentStore, useDocument } from '@/stores/document';
import { FilesPanel } from '@/sidebar/FileTree';
import { ThemeToggle } from '@/components/ThemeToggle';
import { LanguageSwitch } from '@/components/LanguageSwitch';
import { DocumentOutline } from '@/sidebar/DocumentOutline';
import { EnvironmentSection } from '@/environment/EnvironmentSection';
import { ProjectSyncButton } from '@/sync/ProjectSyncDialog';
import { SidebarSkillsRow } from '@/skills/SkillsRows';
import { SIDEBAR_FADE_MS, SIDEBAR_FILES, SIDEBAR_MIN_PX, SIDEBAR_OUTLINE } from '@/stores/layout';

export interface LayoutControls {
  codeVisible: boolean;
  pdfVisible: boolean;
  sidebarVisible: boolean;
  setCodeVisible(value: boolean): void;
  setPdfVisible(value: boolean): void;
  setSidebarVisible(value: boolean): void;
}

export interface ProjectSidebarProps {
  collapsed: boolean;
  onToggleCollapsed(): void;
  layoutControls: LayoutControls;
}

function projectFolderName(root: string | null): string {
  if (!root) return '';
  const parts = root.replace(/[/\\]+$/, '').split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

// Read once per page: the version does not change while it runs.
let versionOnce: Promise<string> | null = null;
function useAppVersion(): string {
  const [version, setVersion] = useState('…');
  useEffect(() => {
    let live = true;
    versionOnce ??= appVersion().catch(() => '…');
    void versionOnce.then((v) => live && setVersion(v));
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function LayoutSwitch({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange(v: boolean): void; testId: string }) {
  return (
    <label className="flex items-center justify-between gap-4 text-sm">
      {label}
      <Switch.Root
        checked={checked}
        onCheckedChange={onChange}
        data-testid={testId}
        className="relative h-5 w-9 rounded-full bg-muted transition-colors data-[state=checked]:bg-primary"
      >
        <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-[18px]" />
      </Switch.Root>
    </label>
  );
}

/** "Layout": collapses the sidebar; hovering it offers the PDF and sidebar switches. */
function LayoutButton({
  controls,
  onToggleCollapsed,
  collapsed = false,
  testId,
}: {
  controls: LayoutControls;
  onToggleCollapsed(): void;
  collapsed?: boolean;
  testId: string;
}) {
  const { t } = useI18n();
  return (
    <HoverCard.Root openDelay={80} closeDelay={140}>
      <HoverCard.Trigger asChild>
        <TooltipIconButton label={t('layout.layout')} side={collapsed ? 'right' : 'bottom'} onClick={onToggleCollapsed} data-testid={testId}>
          <PanelLeft className={cn(collapsed && 'rotate-180')} />
        </TooltipIconButton>
      </HoverCard.Trigger>
      <HoverCard.Portal>
        <HoverCard.Content
          side={collapsed ? 'right' : 'bottom'}
          align={collapsed ? 'start' : 'end'}
          sideOffset={6}
          className="z-50 flex w-48 flex-col gap-2 rounded-lg border bg-popover p-3 text-popover-foreground shadow-md"
          data-testid="layout-card"
        >
          <LayoutSwitch label={t('layout.pdf')} checked={controls.pdfVisible} onChange={controls.setPdfVisible} testId="layout-pdf" />
          <LayoutSwitch label={t('layout.sidebar')} checked={controls.sidebarVisible} onChange={controls.setSidebarVisible} testId="layout-sidebar" />
        </HoverCard.Content>
      </HoverCard.Portal>
    </HoverCard.Root>
  );
}

function RenameProjectDialog({ open, initial, onClose }: { open: boolean; initial: string; onClose(): void }) {
  const { t } = useI18n();
  const [name, setName] = useState(initial);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  useEffect(() => {
    if (open) {
      setName(initial);
      setError('');
    }
  }, [open, initial]);
  const submit = async () => {
    if (!name.trim() || busy) return;
    setBusy(true);
    setError('');
    try {
      await documentStore.getState().renameProject(name.trim());
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <DialogContent title={t('sidebar.renameProject')} showClose={!busy} testId="rename-project-dialog">
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <Input autoFocus value={name} onChange={(e) => setName(e.target.value)} disabled={busy} data-testid="rename-project-input" />
          {error && <p className="text-sm text-destructive" data-testid="rename-project-error">{error}</p>}
          <DialogFooter>
            <Button type="button" variant="outline" disabled={busy} onClick={onClose}>
              {t('common.cancel')}
            </Button>
            <Button type="submit" disabled={busy || !name.trim()} data-testid="rename-project-submit">
              {busy ? t('common.renaming') : t('common.rename')}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

/** "Code": shows or hides the LaTeX editor. */
function CodeToggle({ controls, side, testId }: { controls: LayoutControls; side?: 'right'; testId: string }) {
  const { t } = useI18n();
  return (
    <TooltipIconButton
      label={controls.codeVisible ? t('layout.hideCode') : t('layout.showCode')}
      side={side}
      aria-pressed={controls.codeVisible}
      onClick={() => controls.setCodeVisible(!controls.codeVisible)}
      data-testid={testId}
      className={cn(controls.codeVisible && 'text-foreground')}
    >
      <Code2 />
    </TooltipIconButton>
  );
}

/** One of the two faces of the sidebar; the hidden one fades out, is skipped by assistive technology and takes no input. */
function Face({ shown, className, testId, children }: { shown: boolean; className: string; testId: string; children: ReactNode }) {
  return (
    <div
      className={cn('absolute inset-y-0 left-0 transition-opacity ease-out', shown ? 'opacity-100' : 'pointer-events-none opacity-0', className)}
      style={{ transitionDuration: `${SIDEBAR_FADE_MS}ms` }}
      aria-hidden={!shown}
      inert={!shown}
      data-testid={testId}
      data-shown={shown || undefined}
    >
      {children}
    </div>
  );
}

export function ProjectSidebar({ collapsed, onToggleCollapsed, layoutControls }: ProjectSidebarProps) {
  const { t } = useI18n();
  const projectRoot = useDocument((s) => s.projectRoot);
  const activeFileId = useDocument((s) => s.activeFileId);
  const name = projectFolderName(projectRoot) || 'Desktop';
  const [renaming, setRenaming] = useState(false);
  const version = useAppVersion();
  const close = () => documentStore.getState().closeProject();

  return (
    <div className="relative h-full overflow-hidden bg-sidebar text-sidebar-foreground">
      {/* The open sidebar keeps its least width while the panel narrows to the rail, so it fades instead of reflowing. */}
      <Face shown={!collapsed} className="right-0 flex flex-col" testId="project-sidebar">
        <div className="flex h-full flex-col" style={{ minWidth: SIDEBAR_MIN_PX }}>
          <div className="workspace-topbar flex shrink-0 items-center gap-1 border-b border-sidebar-border px-2">
            <TooltipIconButton label={t('sidebar.closeProject')} onClick={close} data-testid="close-project">
              <X />
            </TooltipIconButton>
            <button
              type="button"
              className="min-w-0 flex-1 truncate rounded px-1 text-left text-sm font-medium hover:bg-sidebar-accent disabled:hover:bg-transparent"
              title={t('sidebar.renameProjectFolder')}
              disabled={!projectRoot}
              onClick={() => setRenaming(true)}
              data-testid="workspace-project-name"
            >
              {name}
            </button>
            <CodeToggle controls={layoutControls} testId="code-toggle" />
            <LayoutButton controls={layoutControls} onToggleCollapsed={onToggleCollapsed} testId="sidebar-toggle" />
          </div>
          <PanelGroup direction="vertical" className="min-h-0 flex-1" data-testid="sidebar-split">
            <Panel id={SIDEBAR_FILES.id} order={SIDEBAR_FILES.order} defaultSize={SIDEBAR_FILES.defaultSize} minSize={SIDEBAR_FILES.minSize}>
              <div className="h-full" data-testid="sidebar-files-pane">
                <FilesPanel />
              </div>
            </Panel>
            <PanelResizeHandle
              className="h-px shrink-0 bg-sidebar-border transition-colors data-[resize-handle-state=drag]:bg-ring data-[resize-handle-state=hover]:bg-ring/60"
              data-testid="sidebar-split-handle"
            />
            <Panel id={SIDEBAR_OUTLINE.id} order={SIDEBAR_OUTLINE.order} defaultSize={SIDEBAR_OUTLINE.defaultSize} minSize={SIDEBAR_OUTLINE.minSize}>
              <div className="flex h-full min-h-0 flex-col" data-testid="sidebar-outline-pane">
                <DocumentOutline key={activeFileId} />
              </div>
            </Panel>
          </PanelGroup>
          <div className="shrink-0 border-t border-sidebar-border">
            <EnvironmentSection>
              <SidebarSkillsRow />
            </EnvironmentSection>
          </div>
          <div className="flex shrink-0 items-center gap-1 border-t border-sidebar-border px-2 py-1.5">
            <span className="min-w-0 flex-1 truncate px-1 text-[11px] text-muted-foreground" data-testid="sidebar-version">
              Lumora v{version}
            </span>
            <ThemeToggle />
            <LanguageSwitch />
          </div>
        </div>
      </Face>
      <Face shown={collapsed} className="flex w-12 flex-col items-center gap-1 py-2" testId="sidebar-collapsed">
        <LayoutButton controls={layoutControls} onToggleCollapsed={onToggleCollapsed} collapsed testId="rail-sidebar-toggle" />
        <CodeToggle controls={layoutControls} side="right" testId="rail-code-toggle" />
        <TooltipIconButton label={t('sidebar.expandFiles')} side="right" onClick={onToggleCollapsed} data-testid="rail-files">
          <FolderOpen />
        </TooltipIconButton>
        <TooltipIconButton label={t('sidebar.expandOutline')} side="right" onClick={onToggleCollapsed} data-testid="rail-outline">
          <ListTree />
        </TooltipIconButton>
        <TooltipIconButton label={t('sidebar.expandEnvironment')} side="right" onClick={onToggleCollapsed} data-testid="rail-environment">
          <Boxes />
        </TooltipIconButton>
        <div className="flex-1" />
        <ProjectSyncButton side="right" testId="rail-sync-button" />
        <TooltipIconButton label={t('sidebar.closeProject')} side="right" onClick={close} data-testid="rail-close-project">
          <X />
        </TooltipIconButton>
      </Face>
      <RenameProjectDialog open={renaming} initial={name} onClose={() => setRenaming(false)} />
    </div>
  );
}
