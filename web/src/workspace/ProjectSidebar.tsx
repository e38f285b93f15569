// The project sidebar's frame: the header with the project's name, closing the
// project and the layout controls, and the list of the project's files. The file
// tree with its operations, the outline and the environment rows come later.
import { Code2, FileText, FileImage, File as FileIcon, FolderOpen, PanelLeft, X, BookOpen, FileCode } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { cn } from '@/lib/cn';
import { documentStore, useDocument, type ProjectFile } from '@/stores/document';
import { ThemeToggle } from '@/components/ThemeToggle';
import { LanguageSwitch } from '@/components/LanguageSwitch';
import { DocumentOutline } from '@/sidebar/DocumentOutline';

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

function iconFor(file: ProjectFile) {
  switch (file.type) {
    case 'tex':
      return FileCode;
    case 'bib':
      return BookOpen;
    case 'image':
      return FileImage;
    case 'pdf':
      return FileText;
    default:
      return FileIcon;
  }
}

export function ProjectSidebar({ collapsed, onToggleCollapsed, layoutControls }: ProjectSidebarProps) {
  const { t } = useI18n();
  const projectRoot = useDocument((s) => s.projectRoot);
  const files = useDocument((s) => s.files);
  const activeFileId = useDocument((s) => s.activeFileId);
  const name = projectFolderName(projectRoot);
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
        <span className="min-w-0 flex-1 truncate text-sm font-medium" title={projectRoot ?? ''} data-testid="workspace-project-name">
          {name}
        </span>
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
      <div className="flex h-8 shrink-0 items-center px-3 text-xs font-medium uppercase tracking-wide text-muted-foreground">
        {t('sidebar.files')}
      </div>
      <ul className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-2" data-testid="file-list">
        {files.map((file) => {
          const Icon = iconFor(file);
          const slash = file.relativePath.lastIndexOf('/');
          const dir = slash < 0 ? '' : file.relativePath.slice(0, slash + 1);
          return (
            <li key={file.id}>
              <button
                type="button"
                data-testid="file-list-item"
                data-path={file.relativePath}
                data-active={file.id === activeFileId || undefined}
                onClick={() => documentStore.getState().setActiveFile(file.id)}
                className={cn(
                  'flex h-7 w-full items-center gap-2 rounded-md px-2 text-left text-[13px] outline-none transition-[color,background-color,box-shadow] hover:bg-sidebar-accent focus-visible:ring-[3px] focus-visible:ring-sidebar-ring/50',
                  file.id === activeFileId && 'bg-sidebar-accent font-medium text-sidebar-accent-foreground',
                )}
              >
                <Icon className="size-4 shrink-0 text-muted-foreground" />
                <span className="min-w-0 flex-1 truncate" title={file.relativePath}>
                  {dir && <span className="text-muted-foreground">{dir}</span>}
                  {file.name}
                </span>
                {file.isDirty && <span className="size-1.5 shrink-0 rounded-full bg-blue-500" title={t('sidebar.modified')} />}
              </button>
            </li>
          );
        })}
      </ul>
      <div className="flex max-h-[40%] min-h-0 shrink-0 flex-col border-t border-sidebar-border">
        <DocumentOutline key={activeFileId} />
      </div>
      <div className="flex shrink-0 items-center gap-1 border-t border-sidebar-border px-2 py-1.5">
        <ThemeToggle />
        <LanguageSwitch />
      </div>
    </div>
  );
}
