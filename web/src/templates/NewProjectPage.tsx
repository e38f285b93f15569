// The two ways to a new project from the home screen: the template gallery,
// and the new-document page (the blank template, no gallery).
import { useEffect, useRef, type ReactNode } from 'react';
import { ArrowLeft, Briefcase, File, FolderLock, GraduationCap, LayoutGrid, Palette, Search, X } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { cn } from '@/lib/cn';
import { isSearchShortcut } from '@/workspace/shortcuts';
import { CATEGORY_LABELS, TEMPLATE_CATEGORIES, builtinTemplate, type TemplateCategory } from './catalogue';
import { fromBuiltin, type GalleryTemplate } from './gallery';
import { templateGalleryStore, useTemplateGallery } from './galleryStore';
import { TemplateCard } from './TemplateCard';
import { TemplatePreviewDialog } from './TemplatePreviewDialog';
import { CreateProjectButton, ProjectFormFields, submitProjectForm, useProjectForm } from './ProjectForm';

export type CreationMode = 'template' | 'scratch';

export const LIBRARY_PLACEHOLDER = '~/.dazazuridur/templates';

const CATEGORY_ICONS: Record<TemplateCategory, ReactNode> = {
  academic: <GraduationCap />,
  professional: <Briefcase />,
  creative: <Palette />,
  starter: <File />,
};

function TopBar({ title, onBack }: { title: string; onBack: () => void }) {
  const { t } = useI18n();
  return (
    <header className="app-topbar flex shrink-0 items-center gap-2 border-b px-4">
      <TooltipIconButton label={t('envwiz.back')} onClick={onBack} data-testid="creation-flow-back">
        <ArrowLeft />
      </TooltipIconButton>
      <span className="text-[15px] font-semibold">{title}</span>
    </header>
  );
}

export function NewProjectPage({ mode, onBack }: { mode: CreationMode; onBack: () => void }) {
  const { t } = useI18n();
  return (
    <div className="flex h-full flex-col bg-background text-foreground" data-testid="creation-flow" data-mode={mode}>
      <TopBar title={mode === 'template' ? t('wizard.chooseTemplate') : t('wizard.newDocument')} onBack={onBack} />
      {mode === 'template' ? <TemplateGallery /> : <NewDocumentPage />}
    </div>
  );
}

function CategoryButton({
  icon,
  label,
  count,
  active,
  onClick,
  testId,
}: {
  icon: ReactNode;
  label: string;
  count: number;
  active: boolean;
  onClick: () => void;
  testId: string;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      data-testid={testId}
      data-active={active || undefined}
      aria-pressed={active}
      className={cn(
        'flex h-8 w-full items-center gap-2.5 rounded-md px-2.5 text-left text-[13px] outline-none transition-colors hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50 [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-muted-foreground',
        active && 'bg-accent font-medium [&_svg]:text-foreground',
      )}
    >
      {icon}
      <span className="min-w-0 flex-1 truncate">{label}</span>
      <span className="text-xs tabular-nums text-muted-foreground">{count}</span>
    </button>
  );
}

function CardGrid({ templates }: { templates: GalleryTemplate[] }) {
  const openPreview = (id: string) => templateGalleryStore().getState().openPreview(id);
  return (
    <div className="grid grid-cols-2 gap-x-5 gap-y-6 sm:grid-cols-3 lg:grid-cols-4" data-testid="template-grid">
      {templates.map((template) => (
        <TemplateCard key={`${template.id}:${template.revision ?? ''}`} template={template} onOpen={openPreview} />
      ))}
    </div>
  );
}

export function TemplateGallery() {
  const { t } = useI18n();
  const searchRef = useRef<HTMLInputElement>(null);
  const s = useTemplateGallery((state) => state);
  const store = templateGalleryStore;

  useEffect(() => {
    store().getState().reset();
    void store().getState().refresh();
  }, [store]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isSearchShortcut(e)) return;
      e.preventDefault();
      searchRef.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const privateCount = s.templates.filter((x) => x.source === 'private').length;
  const noFilter = !s.searchQuery.trim() && s.selectedCategory === null && !s.onlyPrivate;
  const heading = s.onlyPrivate
    ? t('templates.myTemplates')
    : s.selectedCategory
      ? CATEGORY_LABELS[s.selectedCategory]
      : t('templates.resultsFor', { query: s.searchQuery.trim() });

  return (
    <div className="flex min-h-0 flex-1" data-testid="template-gallery">
      <nav className="flex w-56 shrink-0 flex-col gap-0.5 overflow-y-auto border-r p-3" data-testid="template-categories">
        <CategoryButton
          icon={<LayoutGrid />}
          label={t('templates.allTemplates')}
          count={s.templates.length}
          active={s.selectedCategory === null && !s.onlyPrivate}
          onClick={() => store().getState().setSelectedCategory(null)}
          testId="template-category-all"
        />
        <CategoryButton
          icon={<FolderLock />}
          label={t('templates.myTemplates')}
          count={privateCount}
          active={s.onlyPrivate}
          onClick={() => store().getState().setOnlyPrivate(!s.onlyPrivate)}
          testId="template-category-private"
        />
        <div className="my-2 border-t" />
        {TEMPLATE_CATEGORIES.map((category) => (
          <CategoryButton
            key={category}
            icon={CATEGORY_ICONS[category]}
            label={CATEGORY_LABELS[category]}
            count={s.templates.filter((x) => x.category === category).length}
            active={s.selectedCategory === category}
            onClick={() => store().getState().setSelectedCategory(s.selectedCategory === category ? null : category)}
            testId={`template-category-${category}`}
          />
        ))}
      </nav>

      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex shrink-0 items-center gap-3 border-b px-6 py-3">
          <div className="relative max-w-md flex-1">
            <Search className="pointer-events-none absolute left-2.5 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
            <Input
              ref={searchRef}
              value={s.searchQuery}
              onChange={(e) => store().getState().setSearchQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  store().getState().setSearchQuery('');
                  searchRef.current?.blur();
                }
              }}
              placeholder={t('templates.searchPlaceholder')}
              className="h-8 pl-8 pr-8"
              data-testid="template-search"
            />
            {s.searchQuery && (
              <button
                type="button"
                aria-label={t('templates.clearSearch')}
                onClick={() => store().getState().setSearchQuery('')}
                className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-0.5 text-muted-foreground hover:text-foreground"
                data-testid="template-search-clear"
              >
                <X className="size-3.5" />
              </button>
            )}
          </div>
          <Button variant="outline" size="sm" disabled={s.loading} onClick={() => void store().getState().refresh()} data-testid="template-refresh">
            {s.loading ? t('templates.refreshing') : t('templates.refresh')}
          </Button>
        </div>

        <div className="min-h-0 flex-1 overflow-y-auto p-6" data-testid="template-gallery-scroll">
          <div className="flex flex-col gap-6">
            {s.onlyPrivate && (
              <p className="text-sm text-muted-foreground" data-testid="template-library-hint">
                {t('templates.addFolderHintPrefix')}{' '}
                <code className="rounded bg-muted px-1.5 py-0.5 font-mono text-xs text-foreground">{s.libraryRoot || LIBRARY_PLACEHOLDER}</code>
                {t('templates.addFolderHintSuffix')}
              </p>
            )}
            {s.libraryError !== null && (
              <div role="alert" className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive" data-testid="template-library-error">
                {t('templates.couldNotLoad', { error: s.libraryError })}
              </div>
            )}
            {s.issues.length > 0 && (
              <div className="flex flex-col gap-1 rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm" data-testid="template-issues">
                {s.issues.map((issue) => (
                  <p key={issue.folder}>
                    <strong>{issue.folder}:</strong> {issue.message}
                  </p>
                ))}
              </div>
            )}
            {s.filteredTemplates.length === 0 ? (
              <div className="mx-auto mt-12 flex max-w-sm flex-col items-center gap-1.5 text-center" data-testid="template-empty">
                {s.onlyPrivate && !s.searchQuery.trim() ? (
                  <>
                    <p className="text-sm font-medium">{t('templates.noPrivateYet')}</p>
                    <p className="text-sm text-muted-foreground">{t('templates.addFolderToLibrary')}</p>
                  </>
                ) : (
                  <>
                    <p className="text-sm font-medium">{t('templates.noTemplatesFound')}</p>
                    <p className="text-sm text-muted-foreground">{t('templates.tryDifferentSearch')}</p>
                  </>
                )}
              </div>
            ) : noFilter ? (
              TEMPLATE_CATEGORIES.map((category) => {
                const inCategory = s.filteredTemplates.filter((x) => x.category === category);
                if (inCategory.length === 0) return null;
                return (
                  <section key={category} className="flex flex-col gap-3" data-testid={`template-section-${category}`}>
                    <h2 className="text-sm font-semibold">{CATEGORY_LABELS[category]}</h2>
                    <CardGrid templates={inCategory} />
                  </section>
                );
              })
            ) : (
              <section className="flex flex-col gap-3">
                <h2 className="text-sm font-semibold" data-testid="template-results-heading">
                  {heading}
                </h2>
                <CardGrid templates={s.filteredTemplates} />
              </section>
            )}
          </div>
        </div>
      </div>
      <TemplatePreviewDialog />
    </div>
  );
}

const BLANK = builtinTemplate('blank');

export function NewDocumentPage() {
  const { t } = useI18n();
  const handle = useProjectForm();
  const template = BLANK ? fromBuiltin(BLANK) : undefined;
  return (
    <div className="min-h-0 flex-1 overflow-y-auto" data-testid="new-document-page">
      <div className="mx-auto flex w-full max-w-xl flex-col gap-6 px-6 py-10">
        <ProjectFormFields handle={handle} placeholderKey="wizard.folderPlaceholder" descriptionRows={4} dropHint focusDelayMs={100} listenToDrops />
        <CreateProjectButton handle={handle} template={template} onCreate={() => void submitProjectForm(handle, template, 'newDocument', t)} />
      </div>
    </div>
  );
}
