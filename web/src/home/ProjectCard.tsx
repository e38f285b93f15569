import { useEffect, useRef, useState } from 'react';
import { Cloud, FileText, Loader2, TriangleAlert, X } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { invokeCommand } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { errorText } from '@/lib/notify';
import { PRODUCT_NAME } from '@/entry/startup';
import { Select } from '@/components/ui/select';
import { cn } from '@/lib/cn';
import { projectsStore, useProjects, type RecentProject } from '@/stores/projects';
import { loadProjectPreview, type ProjectPreview } from './previews';

const log = createLogger('project-preview');
const LAZY_MARGIN = '200px';
// The selector's value for "no folder" (Radix has no empty item value; folder ids are UUIDs).
const UNFILED = 'unfiled';

type PreviewState = { status: 'loading' } | { status: 'ready'; preview: ProjectPreview } | { status: 'error' };

interface SyncLink {
  serverUrl: string;
}

function useInView<T extends Element>(): [React.RefObject<T | null>, boolean] {
  const ref = useRef<T>(null);
  const [inView, setInView] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || inView) return;
    if (typeof IntersectionObserver === 'undefined') {
      setInView(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setInView(true);
      },
      { rootMargin: LAZY_MARGIN },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [inView]);
  return [ref, inView];
}

function useWindowFocusCount(): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    const onFocus = () => setCount((n) => n + 1);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);
  return count;
}

export interface ProjectCardProps {
  project: RecentProject;
  /** The project is being opened from this card. */
  opening?: boolean;
  onOpen(project: RecentProject): void;
  onRemove(project: RecentProject): void;
}

export function ProjectCard({ project, opening = false, onOpen, onRemove }: ProjectCardProps) {
  const { t, language } = useI18n();
  const folders = useProjects((s) => s.folders);
  const folderView = useProjects((s) => s.folderView);
  const [ref, inView] = useInView<HTMLDivElement>();
  const focusCount = useWindowFocusCount();
  const [state, setState] = useState<PreviewState>({ status: 'loading' });
  const [syncLink, setSyncLink] = useState<SyncLink | null>(null);
  // A sync journal the host set aside (it did not come from this computer).
  const [setAside, setSetAside] = useState<string | null>(null);

  useEffect(() => {
    if (!inView) return;
    let live = true;
    setState((s) => (s.status === 'ready' ? s : { status: 'loading' }));
    loadProjectPreview(project.path).then(
      (preview) => live && setState({ status: 'ready', preview }),
      (error) => {
        log.warn('Failed to load project preview', { path: project.path, error: errorText(error) });
        if (live) setState({ status: 'error' });
      },
    );
    return () => {
      live = false;
    };
  }, [inView, project.path, project.lastOpened, folderView, focusCount]);

  useEffect(() => {
    let live = true;
    setSyncLink(null);
    setSetAside(null);
    // The link first: reading it settles a journal left in the folder, whose
    // warnings are asked for once that is done.
    invokeCommand('scrivora_sync_meta', { projectRoot: project.path })
      .then(
        (link) => {
          if (live && link && typeof link === 'object' && typeof (link as SyncLink).serverUrl === 'string') setSyncLink(link as SyncLink);
        },
        () => undefined,
      )
      .then(() => (live ? invokeCommand('scrivora_sync_warnings', { projectRoot: project.path }) : []))
      .then(
        (files) => {
          if (!live || !Array.isArray(files) || files.length === 0) return;
          log.warn('A sync journal was set aside', { path: project.path, files });
          setSetAside(String(files[files.length - 1]));
        },
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, [project.path]);

  const createdAt = state.status === 'ready' ? state.preview.createdAt : null;
  const date = createdAt
    ? new Intl.DateTimeFormat(language, { year: 'numeric', month: 'short', day: 'numeric' }).format(new Date(createdAt))
    : '';

  return (
    <div ref={ref} className="group flex flex-col gap-2" data-testid="project-card" data-path={project.path}>
      <div className="relative">
        <button
          type="button"
          onClick={() => onOpen(project)}
          aria-busy={opening || undefined}
          className="relative block aspect-[3/4] w-full overflow-hidden rounded-lg border bg-card text-left shadow-xs transition-all hover:-translate-y-0.5 hover:border-foreground/20 hover:shadow-md focus-visible:ring-[3px] focus-visible:ring-ring/50 outline-none"
          data-testid="project-list-item"
          aria-label={project.name}
        >
          <PreviewBody state={state} name={project.name} />
          {opening && (
            <span className="absolute inset-0 flex items-center justify-center rounded-lg bg-background/60 backdrop-blur-[1px]" data-testid="project-opening">
              <Loader2 className="size-6 animate-spin text-foreground" />
            </span>
          )}
        </button>
        <button
          type="button"
          aria-label={t('picker.removeNamed', { name: project.name })}
          data-testid="project-remove"
          onClick={() => onRemove(project)}
          className="absolute right-2 top-2 flex size-6 items-center justify-center rounded-full border bg-background/90 text-muted-foreground opacity-0 shadow-sm backdrop-blur transition-opacity hover:text-foreground focus-visible:opacity-100 group-hover:opacity-100 outline-none"
        >
          <X className="size-3.5" />
        </button>
      </div>
      <div className="flex min-w-0 flex-col gap-0.5 px-0.5">
        <button
          type="button"
          onClick={() => onOpen(project)}
          className="truncate rounded-sm text-left text-sm font-medium outline-none hover:underline focus-visible:ring-[3px] focus-visible:ring-ring/50"
          title={project.path}
          data-testid="project-name"
        >
          {project.name}
        </button>
        <div className="flex h-4 items-center gap-2 text-xs text-muted-foreground">
          <span className="truncate">{date}</span>
          {syncLink && (
            <span
              className="inline-flex items-center gap-1 rounded-full border px-1.5 text-[10px] leading-4"
              title={t('picker.scrivoraSyncHint', { server: syncLink.serverUrl })}
              data-testid="project-sync-badge"
            >
              <Cloud className="size-3" /> {PRODUCT_NAME}
            </span>
          )}
        </div>
        {setAside && (
          <p
            className="flex items-start gap-1 text-[11px] leading-4 text-amber-700 dark:text-amber-400"
            title={t('picker.syncWarningHint', { file: setAside })}
            role="status"
            data-testid="project-sync-warning"
          >
            <TriangleAlert className="mt-px size-3 shrink-0" />
            <span className="min-w-0 break-words">{t('picker.syncWarning')}</span>
          </p>
        )}
        {folders.length > 0 && (
          <Select
            label={t('folders.selectAria', { name: project.name })}
            title={t('folders.moveTo')}
            value={project.folderId ?? UNFILED}
            onValueChange={(value) => projectsStore().getState().moveProject(project.path, value === UNFILED ? null : value)}
            options={[
              { value: UNFILED, label: t('picker.unfiled') },
              ...[...folders].sort((a, b) => a.name.localeCompare(b.name)).map((f) => ({ value: f.id, label: f.name })),
            ]}
            size="sm"
            className="mt-1 w-full text-muted-foreground hover:text-foreground"
            testId="project-folder-select"
          />
        )}
      </div>
    </div>
  );
}

function PreviewBody({ state, name }: { state: PreviewState; name: string }) {
  const { t } = useI18n();
  if (state.status === 'loading') {
    return (
      <div className="flex h-full items-center justify-center">
        <Loader2 className="size-5 animate-spin text-muted-foreground" />
      </div>
    );
  }
  if (state.status === 'ready' && state.preview.kind === 'pdf') {
    return <img src={state.preview.url} alt={`${name} preview`} className="h-full w-full bg-white object-cover object-top" />;
  }
  if (state.status === 'ready' && state.preview.kind === 'tex') {
    return (
      <div className="flex h-full flex-col bg-card">
        <div className="flex items-center gap-1.5 border-b px-3 py-2 text-[11px] font-medium text-muted-foreground">
          <FileText className="size-3.5" />
          <span className="truncate">{state.preview.fileName}</span>
        </div>
        <div className={cn('flex-1 overflow-hidden px-3 py-2 font-mono text-[10px] leading-[1.55] text-muted-foreground')}>
          {state.preview.lines.map((line, i) => (
            <div key={i} className="truncate">
              {line}
            </div>
          ))}
        </div>
      </div>
    );
  }
  return (
    <div className="flex h-full flex-col items-center justify-center gap-2 bg-muted/30 text-muted-foreground">
      <FileText className="size-6 opacity-60" />
      <span className="text-xs">{t('picker.noPreview')}</span>
    </div>
  );
}
