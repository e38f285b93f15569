// The form that names and places a new project, shared by the gallery's
// details view and the new-document page, and the create step behind it.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, FileText, Loader2, Sparkles, Upload, X } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import type { TranslationKey } from '@/i18n/translations';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { createLogger } from '@/entry/log';
import { errorText } from '@/lib/errors';
import { notify } from '@/lib/notify';
import { mkdir, openDialog } from '@/lib/shell';
import { cn } from '@/lib/cn';
import { projectsStore } from '@/stores/projects';
import { followNativeDrags } from '@/sidebar/nativeDrop';
import type { GalleryTemplate } from './gallery';
import { validateProjectName, type PromptOrigin } from './project';
import {
  createProject,
  defaultCreationHost,
  defaultProjectLocation,
  FOLDER_EXISTS,
  hostProductFolders,
  NameProblem,
} from './createProject';

const log = createLogger('templates');

export interface ProjectForm {
  name: string;
  description: string;
  referenceFiles: string[];
  location: string | null;
  nameError: string;
  busy: boolean;
  referencesOpen: boolean;
  locationOpen: boolean;
}

const EMPTY_FORM: Omit<ProjectForm, 'location'> = {
  name: '',
  description: '',
  referenceFiles: [],
  nameError: '',
  busy: false,
  referencesOpen: false,
  locationOpen: false,
};

/** Adds paths in order, skipping those already there. */
export function withReferenceFiles(current: readonly string[], added: readonly string[]): string[] {
  const out = [...current];
  for (const path of added) if (!out.includes(path)) out.push(path);
  return out;
}

export function useProjectForm() {
  const [form, setForm] = useState<ProjectForm>({ ...EMPTY_FORM, location: null });
  const update = useCallback((patch: Partial<ProjectForm>) => setForm((f) => ({ ...f, ...patch })), []);
  /** Empties the form; the location stays. */
  const clear = useCallback(() => setForm((f) => ({ ...EMPTY_FORM, location: f.location })), []);

  // The default location, settled once when the form's view mounts.
  useEffect(() => {
    let live = true;
    defaultProjectLocation(projectsStore().getState().lastProjectFolder, hostProductFolders, mkdir).then(
      (location) => {
        if (live && location) setForm((f) => (f.location ? f : { ...f, location }));
      },
      (error) => console.error('Failed to resolve default project folder:', error),
    );
    return () => {
      live = false;
    };
  }, []);

  return { form, update, clear };
}

export type ProjectFormHandle = ReturnType<typeof useProjectForm>;

/** The last segment of a folder path. */
function lastSegment(path: string): string {
  return path.split('/').filter(Boolean).pop() ?? path;
}

/** Creates the project the form describes; the form stays as it was on failure. */
export async function submitProjectForm(
  handle: ProjectFormHandle,
  template: GalleryTemplate | undefined,
  origin: PromptOrigin,
  t: (key: TranslationKey) => string,
  onCreated?: () => void,
): Promise<void> {
  const { form, update } = handle;
  if (form.busy) return;
  if (!template || !form.location || validateProjectName(form.name)) {
    update({ nameError: validateProjectName(form.name) ?? '' });
    return;
  }
  update({ busy: true });
  try {
    await createProject(defaultCreationHost, {
      template,
      name: form.name,
      location: form.location,
      description: form.description,
      referenceFiles: form.referenceFiles,
      origin,
    });
    onCreated?.();
  } catch (error) {
    if (error instanceof NameProblem) {
      update({ nameError: error.message === FOLDER_EXISTS ? t('templates.folderExists') : error.message });
    } else {
      console.error('Failed to create project:', error);
      notify.error(t('templates.createFailed'), { description: errorText(error) });
    }
  } finally {
    update({ busy: false });
  }
}

/** The heading of a section of the form that opens and closes. */
function SectionToggle({ open, onToggle, testId, children }: { open: boolean; onToggle: () => void; testId: string; children: ReactNode }) {
  return (
    <button
      type="button"
      className="flex min-w-0 items-center gap-1.5 text-left text-sm font-medium outline-none focus-visible:underline"
      onClick={onToggle}
      aria-expanded={open}
      data-testid={testId}
    >
      {open ? <ChevronDown className="size-4 shrink-0" /> : <ChevronRight className="size-4 shrink-0" />}
      {children}
    </button>
  );
}

export function ProjectFormFields({
  handle,
  placeholderKey,
  descriptionRows,
  dropHint,
  focusDelayMs,
  listenToDrops,
}: {
  handle: ProjectFormHandle;
  placeholderKey: TranslationKey;
  descriptionRows: number;
  dropHint?: boolean;
  focusDelayMs: number;
  listenToDrops: boolean;
}) {
  const { t } = useI18n();
  const { form, update } = handle;
  const nameRef = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);
  const files = useRef(form.referenceFiles);
  files.current = form.referenceFiles;

  useEffect(() => {
    const timer = setTimeout(() => nameRef.current?.focus(), focusDelayMs);
    return () => clearTimeout(timer);
  }, [focusDelayMs]);

  useEffect(() => {
    if (!listenToDrops) return;
    return followNativeDrags((event) => {
      if (event.type === 'enter') {
        setDragging(true);
        update({ referencesOpen: true });
      } else if (event.type === 'drop') {
        setDragging(false);
        update({ referenceFiles: withReferenceFiles(files.current, event.paths) });
      } else if (event.type === 'leave') {
        setDragging(false);
      }
    });
  }, [listenToDrops, update]);

  const browse = async () => {
    try {
      const chosen = await openDialog({ title: t('templates.addReferenceFiles'), multiple: true });
      if (!chosen) return;
      update({ referenceFiles: withReferenceFiles(files.current, Array.isArray(chosen) ? chosen : [chosen]) });
    } catch (error) {
      log.warn('Could not add reference files', { error: errorText(error) });
    }
  };

  const chooseLocation = async () => {
    try {
      const chosen = await openDialog({ title: t('templates.chooseLocationTitle'), directory: true, multiple: false });
      const folder = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!folder) return;
      update({ location: folder });
      projectsStore().getState().setLastProjectFolder(folder);
    } catch (error) {
      log.warn('Could not choose a location', { error: errorText(error) });
    }
  };

  const trimmed = form.name.trim();
  return (
    <div className="flex flex-col gap-5" data-testid="project-form">
      <div className="flex flex-col gap-1.5">
        <label htmlFor="template-project-name" className="text-sm font-medium">
          {t('templates.projectName')}
        </label>
        <Input
          id="template-project-name"
          ref={nameRef}
          value={form.name}
          placeholder={t(placeholderKey)}
          aria-invalid={form.nameError ? true : undefined}
          onChange={(e) => update({ name: e.target.value, nameError: '' })}
          onBlur={() => update({ nameError: validateProjectName(form.name) ?? '' })}
          data-testid="project-name-input"
        />
        {form.nameError ? (
          <p className="text-xs text-destructive" role="alert" data-testid="project-name-error">
            {form.nameError}
          </p>
        ) : (
          <p className="text-xs text-muted-foreground">{t('templates.projectNameHint')}</p>
        )}
      </div>

      <div className="flex flex-col gap-1.5">
        <label htmlFor="template-project-description" className="text-sm font-medium">
          {t('templates.whatWriting')}
        </label>
        <p className="text-xs text-muted-foreground">{t('templates.describeHint')}</p>
        <textarea
          id="template-project-description"
          rows={descriptionRows}
          value={form.description}
          placeholder={t('templates.promptPlaceholder')}
          onChange={(e) => update({ description: e.target.value })}
          className="w-full resize-none rounded-md border border-input bg-transparent px-3 py-2 text-sm shadow-xs outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 dark:bg-input/30"
          data-testid="project-description-input"
        />
      </div>

      <div className="flex flex-col gap-2">
        <SectionToggle open={form.referencesOpen} onToggle={() => update({ referencesOpen: !form.referencesOpen })} testId="reference-files-toggle">
          <span className="shrink-0">{t('templates.referenceFiles')}</span>
          {form.referenceFiles.length > 0 && (
            <span className="rounded-full bg-muted px-1.5 text-[11px] font-medium text-muted-foreground" data-testid="reference-files-count">
              {form.referenceFiles.length}
            </span>
          )}
        </SectionToggle>
        {form.referencesOpen && (
          <div className="flex flex-col gap-2">
            {form.referenceFiles.length > 0 && (
              <div className="flex flex-wrap gap-1.5">
                {form.referenceFiles.map((path) => (
                  <span key={path} className="flex max-w-full items-center gap-1 rounded-md border bg-muted/50 py-0.5 pl-2 pr-1 text-xs" data-testid="reference-file">
                    <FileText className="size-3 shrink-0 text-muted-foreground" />
                    <span className="truncate">{lastSegment(path)}</span>
                    <button
                      type="button"
                      className="rounded p-0.5 text-muted-foreground hover:bg-accent hover:text-foreground"
                      aria-label={t('templates.removeReferenceFile')}
                      onClick={() => update({ referenceFiles: form.referenceFiles.filter((p) => p !== path) })}
                    >
                      <X className="size-3" />
                    </button>
                  </span>
                ))}
              </div>
            )}
            <div
              className={cn(
                'flex flex-col items-center gap-1 rounded-lg border border-dashed px-4 py-4 text-center text-sm text-muted-foreground transition-colors',
                dragging && 'border-primary bg-primary/5 text-foreground',
              )}
              data-testid="reference-drop-area"
              data-dragging={dragging || undefined}
            >
              <Upload className="size-4" />
              {dragging ? (
                <span>{t('templates.dropToAdd')}</span>
              ) : (
                <span>
                  {t('templates.dragDropOr')}{' '}
                  <button type="button" className="font-medium text-primary underline-offset-2 hover:underline" onClick={() => void browse()} data-testid="reference-browse">
                    {t('templates.browseFiles')}
                  </button>
                </span>
              )}
              {dropHint && <span className="text-xs">{t('wizard.dropHint')}</span>}
            </div>
          </div>
        )}
      </div>

      <div className="flex flex-col gap-2">
        <SectionToggle open={form.locationOpen} onToggle={() => update({ locationOpen: !form.locationOpen })} testId="project-location-toggle">
          <span className="shrink-0">{t('templates.projectLocation')}</span>
          {!form.locationOpen && form.location && trimmed && (
            <span className="min-w-0 truncate font-mono text-xs font-normal text-muted-foreground" data-testid="project-location-short">
              .../{lastSegment(form.location)}/{trimmed}
            </span>
          )}
        </SectionToggle>
        {form.locationOpen && (
          <div className="flex items-center gap-2 rounded-md border bg-muted/40 px-3 py-2">
            <span className="min-w-0 flex-1 break-all font-mono text-xs" data-testid="project-location">
              {form.location ? `${form.location}/${trimmed || '...'}` : t('templates.chooseLocation')}
            </span>
            <Button variant="outline" size="sm" onClick={() => void chooseLocation()} data-testid="project-location-change">
              {form.location ? t('templates.change') : t('templates.choose')}
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}

export function CreateProjectButton({
  handle,
  template,
  onCreate,
}: {
  handle: ProjectFormHandle;
  template: GalleryTemplate | undefined;
  onCreate: () => void;
}) {
  const { t } = useI18n();
  const { form } = handle;
  const disabled = !template || !form.location || validateProjectName(form.name) !== null || form.busy;
  return (
    <Button onClick={onCreate} disabled={disabled} data-testid="create-project-button" className="w-full">
      {form.busy ? (
        <>
          <Loader2 className="animate-spin" /> {t('templates.creatingProject')}
        </>
      ) : form.description.trim() ? (
        <>
          <Sparkles /> {t('templates.createAndGenerate')}
        </>
      ) : (
        t('common.createProject')
      )}
    </Button>
  );
}
