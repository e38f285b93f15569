// The home screen's projects: a card to set up the agent when it is missing,
// then the project cards, or an empty state that says where projects were
// looked for and how to add one.
import { Bot, CloudDownload, FolderInput, Inbox, Plus } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import type { AgentStatus } from '@/chat/agentStatus';
import type { RecentProject } from '@/stores/projects';
import { ProjectCard } from './ProjectCard';

export interface ProjectGridProps {
  agentStatus: AgentStatus;
  onSetUpAgent(): void;
  shown: RecentProject[];
  search: string;
  /** No project is known at all (not just none matching). */
  recentProjects: RecentProject[];
  lookedIn: string[];
  openingPath: string | null;
  openCard(project: RecentProject): Promise<void>;
  setToRemove(project: RecentProject | null): void;
  importFolder(): Promise<void>;
  onImportScrivora(): void;
  onNewProject(): void;
}

export function ProjectGrid(props: ProjectGridProps) {
  const { t } = useI18n();
  const { agentStatus, shown, search, recentProjects, lookedIn, openingPath, openCard, setToRemove, importFolder } = props;
  return (
    <div className="min-h-0 flex-1 overflow-y-auto p-6" data-testid="project-grid-scroll">
      {(agentStatus === 'error' || agentStatus === 'not-authenticated') && (
        <div className="mb-4 flex items-center gap-3 rounded-xl border bg-card px-4 py-3 text-sm" data-testid="agent-setup-card">
          <Bot className="size-4 shrink-0 text-muted-foreground" />
          <p className="flex-1 text-muted-foreground">{t('home.agentMissing')}</p>
          <Button
            size="sm"
            variant="outline"
            onClick={props.onSetUpAgent}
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
            <Button size="sm" onClick={props.onNewProject}>
              <Plus /> {t('picker.new')}
            </Button>
            <Button size="sm" variant="outline" onClick={() => void importFolder()}>
              <FolderInput /> {t('picker.import')}
            </Button>
            <Button size="sm" variant="outline" onClick={props.onImportScrivora} data-testid="empty-import-scrivora">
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
  );
}
