// The sidebar's environment section: the project's Python row, which opens
// the Python environment dialog.
import { useEffect, useState, type ReactNode } from 'react';
import { FileCode2 } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { cn } from '@/lib/cn';
import { useDocument } from '@/stores/document';
import { PythonEnvironmentDialog } from './PythonEnvironmentDialog';
import { uvStore, useUv, type UvState } from './uvStore';

export type PythonRowText = 'env.active' | 'sidebar.notInstalled' | 'env.noVenv' | null;

/** The Python row's status: the environment first, then what `uv` says. */
export function pythonRowText(venvReady: boolean, status: UvState): PythonRowText {
  if (venvReady) return 'env.active';
  if (status === 'not-installed') return 'sidebar.notInstalled';
  if (status === 'ready') return 'env.noVenv';
  return null;
}

export function EnvironmentRow({
  icon,
  label,
  status,
  active,
  onClick,
  testId,
}: {
  icon: ReactNode;
  label: string;
  status: string | null;
  active: boolean;
  onClick(): void;
  testId: string;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      data-testid={testId}
      data-active={active || undefined}
      className={cn(
        'flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm outline-none hover:bg-sidebar-accent focus-visible:ring-2 focus-visible:ring-ring/50 [&_svg]:size-3.5 [&_svg]:shrink-0',
        active ? 'text-sidebar-foreground [&_svg]:text-primary' : 'text-muted-foreground',
      )}
    >
      {icon}
      <span className={cn('flex-1 truncate', active && 'font-medium')}>{label}</span>
      {status && (
        <span className="shrink-0 text-[11px] text-muted-foreground" data-testid={`${testId}-status`}>
          {status}
        </span>
      )}
    </button>
  );
}

export function EnvironmentSection({ children }: { children?: ReactNode }) {
  const { t } = useI18n();
  const projectRoot = useDocument((s) => s.projectRoot);
  const venvReady = useUv((s) => s.venvReady);
  const status = useUv((s) => s.status);
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    if (projectRoot) void uvStore.getState().inspectVenv(projectRoot);
  }, [projectRoot]);
  // The row's "Not installed" and "No venv" need to know about uv itself.
  useEffect(() => {
    if (uvStore.getState().status === 'checking') void uvStore.getState().checkStatus();
  }, []);

  const text = pythonRowText(venvReady, status);
  return (
    <div className="flex flex-col gap-0.5 px-2 py-1.5" data-testid="environment-section">
      <span className="px-2 pb-0.5 text-[11px] font-medium uppercase tracking-wide text-muted-foreground">{t('sidebar.environment')}</span>
      <EnvironmentRow
        icon={<FileCode2 />}
        label={t('sidebar.python')}
        status={text && t(text)}
        active={venvReady}
        onClick={() => setDialogOpen(true)}
        testId="sidebar-python"
      />
      {children}
      <PythonEnvironmentDialog open={dialogOpen} onClose={() => setDialogOpen(false)} />
    </div>
  );
}
