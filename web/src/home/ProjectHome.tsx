// The project home, shown while no project is open: recent projects in a grid,
// the app's own folders, search, opening and the settings entry. Each concern
// lives in its own hook or component; this one only puts them together.
import { Suspense, useMemo, useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { useAgentStatus } from '@/chat/agentStatus';
import { laterView, useOpenedOnce } from '@/entry/later';
import { SyncImportDialog } from '@/sync/importDialogView';
import { useProjects, type RecentProject } from '@/stores/projects';
import type { CreationMode } from '@/templates/NewProjectPage';
import { filterProjects } from './filter';
import { HomeHeader } from './HomeHeader';
import { NewProjectChooser, RemoveProjectDialog } from './HomeDialogs';
import { HomeSidebar } from './HomeSidebar';
import { ProjectGrid } from './ProjectGrid';
import { useAgentStatusCheck, useAppVersion, useDefaultProjects, useSearchedFolders } from './useHomeStartup';
import { useHomeView } from './useHomeView';
import { useProjectOpening } from './useProjectOpening';
import { useProjectSearch } from './useProjectSearch';

// A click away from the first screen: they load after its first paint.
const SettingsView = laterView(() => import('./SettingsView'), 'SettingsView');
const NewProjectPage = laterView(() => import('@/templates/NewProjectPage'), 'NewProjectPage');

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
  const syncImportShown = useOpenedOnce(syncImportOpen);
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
    return (
      <Suspense fallback={<div className="h-full bg-background" />}>
        <NewProjectPage mode={creation} onBack={() => setCreation(null)} />
      </Suspense>
    );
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
          <Suspense fallback={null}>
            <SettingsView section={section} onSection={setSection} appVersion={version} onImported={openImported} />
          </Suspense>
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
      {syncImportShown && (
        <Suspense fallback={null}>
          <SyncImportDialog open={syncImportOpen} onOpenChange={setSyncImportOpen} onImported={openImported} />
        </Suspense>
      )}
    </div>
  );
}
