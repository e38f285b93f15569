// The home screen's header: its title and, over the projects, the search
// (Ctrl K), importing a folder or a Scrivora project, and a new project.
import type { RefObject } from 'react';
import { CloudDownload, FolderInput, Plus, Search } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import type { HomeView } from './useHomeView';

export interface HomeHeaderProps {
  title: string;
  view: HomeView;
  /** The folder viewed, which the search is within. */
  folderTitle: string | undefined;
  search: string;
  setSearch(search: string): void;
  searchRef: RefObject<HTMLInputElement | null>;
  importFolder(): Promise<void>;
  onImportScrivora(): void;
  onNewProject(): void;
}

export function HomeHeader({ title, view, folderTitle, search, setSearch, searchRef, importFolder, onImportScrivora, onNewProject }: HomeHeaderProps) {
  const { t } = useI18n();
  return (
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
          <Button variant="outline" size="sm" onClick={onImportScrivora} data-testid="import-scrivora">
            <CloudDownload /> {t('picker.importScrivora')}
          </Button>
          <Button size="sm" onClick={onNewProject} data-testid="new-project">
            <Plus /> {t('picker.new')}
          </Button>
        </>
      )}
    </header>
  );
}
