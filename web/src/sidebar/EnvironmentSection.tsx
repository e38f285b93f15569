// The sidebar's environment section: what the agent can use beside the
// project, each row opening the dialog that sets it up.
import { Boxes } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { SidebarSkillsRow } from '@/skills/SkillsRows';

export function EnvironmentSection() {
  const { t } = useI18n();
  return (
    <div className="flex shrink-0 flex-col border-t border-sidebar-border pb-1.5" data-testid="sidebar-environment">
      <div className="flex h-8 shrink-0 items-center gap-1.5 px-3 text-xs font-medium uppercase tracking-wide text-muted-foreground">
        <Boxes className="size-3.5" />
        {t('sidebar.environment')}
      </div>
      <div className="flex flex-col px-1.5">
        <SidebarSkillsRow />
      </div>
    </div>
  );
}
