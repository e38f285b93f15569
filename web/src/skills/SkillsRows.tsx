// The places that open the skills dialog: the Skills row of the sidebar's
// environment section and the Scientific Skills row of the settings'
// environment card. Each shows the global skills folder's status, loads the
// dialog's chunk the first time it is opened, and reads the status again when
// the dialog closes.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { ChevronRight, Sparkles } from 'lucide-react';
import { invokeCommand } from '@/entry/commands';
import { useI18n } from '@/i18n/I18nProvider';
import { cn } from '@/lib/cn';
import type { SkillsStatus } from './skills';

const ScientificSkillsOnboarding = lazy(() => import('./ScientificSkillsOnboarding'));

/** The global skills folder's status; a failed check keeps the status it had. */
export function useSkillsStatus(): { status: SkillsStatus | null; refresh(): void } {
  const [status, setStatus] = useState<SkillsStatus | null>(null);
  const live = useRef(true);
  const refresh = useCallback(() => {
    invokeCommand('check_skills_installed', { projectPath: null }).then(
      (next) => live.current && setStatus(next),
      () => undefined,
    );
  }, []);
  useEffect(() => {
    live.current = true;
    refresh();
    return () => {
      live.current = false;
    };
  }, [refresh]);
  return { status, refresh };
}

/** The dialog while `open`; its chunk is fetched on the first opening. */
export function SkillsDialogSlot({ open, onClose }: { open: boolean; onClose(): void }) {
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <ScientificSkillsOnboarding onClose={onClose} />
    </Suspense>
  );
}

export function useSkillsOpener() {
  const { status, refresh } = useSkillsStatus();
  const [open, setOpen] = useState(false);
  const close = useCallback(() => {
    setOpen(false);
    refresh();
  }, [refresh]);
  return { status, open, show: () => setOpen(true), close };
}

/** "Skills" in the sidebar's environment section. */
export function SidebarSkillsRow() {
  const { t } = useI18n();
  const { status, open, show, close } = useSkillsOpener();
  const installed = status?.installed ?? false;
  return (
    <>
      <button
        type="button"
        onClick={show}
        className="flex h-7 w-full items-center gap-2 rounded-md px-2 text-left text-[13px] outline-none hover:bg-sidebar-accent focus-visible:ring-2 focus-visible:ring-ring/50"
        data-testid="sidebar-skills-row"
        data-installed={installed || undefined}
      >
        <Sparkles className={cn('size-3.5 shrink-0', installed ? 'text-primary' : 'text-muted-foreground')} aria-hidden />
        <span className={cn('min-w-0 flex-1 truncate', installed && 'font-medium')}>{t('sidebar.skills')}</span>
        <span className="shrink-0 text-[11px] text-muted-foreground" data-testid="sidebar-skills-status">
          {installed ? t('env.skillsCount', { count: status?.skill_count ?? 0 }) : t('sidebar.notInstalled')}
        </span>
        <ChevronRight className="size-3.5 shrink-0 text-muted-foreground" aria-hidden />
      </button>
      <SkillsDialogSlot open={open} onClose={close} />
    </>
  );
}
