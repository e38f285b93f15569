// The project sidebar's frame: the header with the project's name, closing the
// project and the layout controls, and the project's file tree. The outline and
// the environment rows come later.
import { useEffect, useState } from 'react';
import { Code2, FolderOpen, PanelLeft, X } from 'lucide-react';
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

export function ProjectSidebar({ collapsed, onToggleCollapsed, layoutControls }: ProjectSidebarProps) {
  const { t } = useI18n();
  const projectRoot = useDocument((s) => s.projectRoot);
  const name = projectFolderName(projectRoot) || 'Desktop';
  const [renaming, setRenaming] = useState(false);
  const close = () => documentStore.getState().closeProject();

  if (collapsed) {
    return (
      <div className="flex h-full flex-col items-center gap-1 bg-sidebar py-2 text-sidebar-foreground" data-testid="sidebar-collapsed">
        <TooltipIconButton label={t('sidebar.closeProject')} side="right" onClick={close} data-testid="close-project">
          <X />
        </TooltipIconButton>
        <TooltipIconButton label={t('layout.layout')} side="right" onClick={onToggleCollapsed} data-testid="sidebar-toggle">
          <PanelLeft className="rotate-180" />
        </TooltipIconButton>
        <TooltipIconButton label={t('sidebar.expandFiles')} side="right" onClick={onToggleCollapsed}>
          <FolderOpen />
        </TooltipIconButton>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col bg-sidebar text-sidebar-foreground" data-testid="project-sidebar">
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
        <TooltipIconButton
          label={layoutControls.codeVisible ? t('layout.hideCode') : t('layout.showCode')}
          aria-pressed={layoutControls.codeVisible}
          onClick={() => layoutControls.setCodeVisible(!layoutControls.codeVisible)}
          data-testid="code-toggle"
          className={cn(layoutControls.codeVisible && 'text-foreground')}
        >
          <Code2 />
        </TooltipIconButton>
        <TooltipIconButton label={t('layout.layout')} onClick={onToggleCollapsed} data-testid="sidebar-toggle">
          <PanelLeft />
        </TooltipIconButton>
      </div>
      <div className="min-h-0 flex-1">
        <FilesPanel />
      </div>
      <div className="flex shrink-0 items-center gap-1 border-t border-sidebar-border px-2 py-1.5">
        <ThemeToggle />
        <LanguageSwitch />
      </div>
      <RenameProjectDialog open={renaming} initial={name} onClose={() => setRenaming(false)} />
    </div>
  );
}
