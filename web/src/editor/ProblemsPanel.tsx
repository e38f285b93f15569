// The LaTeX lint problems under the editor, each one a click away from its
// place and from a prompt to the agent.
import { useState } from 'react';
import { ChevronDown, ChevronRight, CircleAlert, Info, Sparkles, TriangleAlert } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { cn } from '@/lib/cn';
import type { Problem } from './prompts';

export interface ProblemsPanelProps {
  diagnostics: readonly Problem[];
  fileName: string;
  onNavigate(from: number): void;
  onFixWithChat(problem: Problem): void;
  onFixAllWithChat(): void;
}

function SeverityIcon({ severity }: { severity: Problem['severity'] }) {
  if (severity === 'error') return <CircleAlert className="size-3.5 shrink-0 text-red-500" />;
  if (severity === 'warning') return <TriangleAlert className="size-3.5 shrink-0 text-yellow-500" />;
  return <Info className="size-3.5 shrink-0 text-blue-500" />;
}

export function ProblemsPanel({ diagnostics, fileName, onNavigate, onFixWithChat, onFixAllWithChat }: ProblemsPanelProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(true);
  const errors = diagnostics.filter((d) => d.severity === 'error').length;
  const warnings = diagnostics.filter((d) => d.severity === 'warning').length;
  return (
    <div className="shrink-0 border-t bg-background" data-testid="problems-panel">
      <div className="flex h-8 items-center gap-2 px-2">
        <button type="button" onClick={() => setOpen(!open)} className="flex items-center gap-1.5 text-xs font-medium" aria-expanded={open} data-testid="problems-toggle">
          {open ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
          {t('problems.title')}
          {errors > 0 && (
            <span className="flex items-center gap-0.5 text-red-500" data-testid="problems-errors">
              <CircleAlert className="size-3.5" />
              {errors}
            </span>
          )}
          {warnings > 0 && (
            <span className="flex items-center gap-0.5 text-yellow-600 dark:text-yellow-400" data-testid="problems-warnings">
              <TriangleAlert className="size-3.5" />
              {warnings}
            </span>
          )}
        </button>
        <div className="flex-1" />
        {diagnostics.length > 0 && (
          <button
            type="button"
            title={t('problems.fixAllWithAI')}
            onClick={onFixAllWithChat}
            className="flex h-6 items-center gap-1 rounded px-2 text-xs text-muted-foreground hover:bg-accent hover:text-foreground"
            data-testid="problems-fix-all"
          >
            <Sparkles className="size-3.5" />
            {t('problems.fixWithChat')}
          </button>
        )}
      </div>
      {open && (
        <ul className="max-h-36 overflow-y-auto pb-1" data-testid="problems-list">
          {diagnostics.map((d, i) => (
            <li key={`${d.from}:${i}`}>
              <div
                role="button"
                tabIndex={0}
                onClick={() => onNavigate(d.from)}
                onKeyDown={(e) => e.key === 'Enter' && onNavigate(d.from)}
                className="group flex h-6 cursor-pointer items-center gap-2 px-3 text-xs hover:bg-accent"
                data-testid="problem-row"
              >
                <SeverityIcon severity={d.severity} />
                <span className="min-w-0 flex-1 truncate" data-testid="problem-message">
                  {d.message}
                </span>
                <span className={cn('shrink-0 text-muted-foreground')}>
                  {fileName}:{d.line}
                </span>
                <button
                  type="button"
                  title={t('problems.fixWithChat')}
                  onClick={(e) => {
                    e.stopPropagation();
                    onFixWithChat(d);
                  }}
                  className="invisible rounded p-0.5 text-muted-foreground hover:bg-background hover:text-foreground group-hover:visible"
                >
                  <Sparkles className="size-3" />
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
