// The project home, shown while no project is open: recent projects in a grid,
// the app's own folders, search, opening and the settings entry. Each concern
// lives in its own hook or component; this one only puts them together.
import { useMemo, useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { useAgentStatus } from '@/chat/agentStatus';
import { SyncImportDialog } from '@/sync/SyncImportDialog';
import { useProjects, type RecentProject } from '@/stores/projects';
import { NewProjectPage, type CreationMode } from '@/templates/NewProjectPage';
import { filterProjects } from './filter';
import { HomeHeader } from './HomeHeader';
import { NewProjectChooser, RemoveProjectDialog } from './HomeDialogs';
import { HomeSidebar } from './HomeSidebar';
import { ProjectGrid } from './ProjectGrid';
import { SettingsView } from './SettingsView';
import { useAgentStatusCheck, useAppVersion, useDefaultProjects, useSearchedFolders } from './useHomeStartup';
import { useHomeView } from './useHomeView';
import { useProjectOpening } from './useProjectOpening';
import { useProjectSearch } from './useProjectSearch';

export function ProjectHome() {
  const { t } = useI18n();
  const recentProjects = useProjects((s) => s.recentProjects);
  const folders = useProjects((s) => s.folders);
  const folderView = useProjects((s) => s.folderView);
  useAgentStatusCheck();
  const { view, setView, section, setSection } = useHomeView();
  const [collapsed, setCollapsed] = useState(false);
  const [creation, setCreation] = useState<CreationMode | null>(null);
  const [chooserOpen, setChooserOpen] = useState(false);
  const [toRemove, setToRemove] = useState<RecentProject | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [syncImportOpen, setSyncImportOpen] = useState(false);
  const agentStatus = useAgentStatus((s) => s.status);
  const version = useAppVersion();
  const lookedIn = useSearchedFolders();
  useDefaultProjects();
  const { search, setSearch, searchRef } = useProjectSearch(() => setView('projects'));
  const { openingPath, importFolder, openImported, openCard } = useProjectOpening();

  const shown = useMemo(() => filterProjects(recentProjects, folderView, search), [recentProjects, folderView, search]);
  const viewedFolder = folders.find((f) => f.id === folderView);
  const folderTitle = folderView === 'unfiled' ? t('picker.unfiled') : viewedFolder?.name;
  const title = view === 'settings' ? t('picker.settings') : folderTitle ?? t('picker.allProjects');

  if (creation) {
    return <NewProjectPage mode={creation} onBack={() => setCreation(null)} />;
  }

  return (
    <div className="flex h-full bg-background text-foreground" data-testid="home-screen">
      <HomeSidebar
        collapsed={collapsed}
        setCollapsed={setCollapsed}
        view={view}
        setView={setView}
        folderView={folderView}
        version={version}
        aboutOpen={aboutOpen}
        setAboutOpen={setAboutOpen}
      />

      <main className="flex min-w-0 flex-1 flex-col">
        <HomeHeader
          title={title}
          view={view}
          folderTitle={folderTitle}
          search={search}
          setSearch={setSearch}
          searchRef={searchRef}
          importFolder={importFolder}
          onImportScrivora={() => setSyncImportOpen(true)}
          onNewProject={() => setChooserOpen(true)}
        />

        {view === 'settings' ? (
          <SettingsView section={section} onSection={setSection} appVersion={version} onImported={openImported} />
        ) : (
          <ProjectGrid
            agentStatus={agentStatus}
            onSetUpAgent={() => {
              setView('settings');
              setSection('provider');
            }}
            shown={shown}
            search={search}
            recentProjects={recentProjects}
            lookedIn={lookedIn}
            openingPath={openingPath}
            openCard={openCard}
            setToRemove={setToRemove}
            importFolder={importFolder}
            onImportScrivora={() => setSyncImportOpen(true)}
            onNewProject={() => setChooserOpen(true)}
          />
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
