// The sidebar's environment section: what the agent can use beside the
// project, each row opening the dialog that sets it up.
import { Boxes } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { SidebarSkillsRow } from '@/skills/SkillsRows';
import { SectionHeading } from './SectionHeading';

export function EnvironmentSection() {
  const { t } = useI18n();
  return (
    <div className="flex shrink-0 flex-col border-t border-sidebar-border pb-1.5" data-testid="sidebar-environment">
      <SectionHeading icon={<Boxes />}>{t('sidebar.environment')}</SectionHeading>
      <div className="flex flex-col px-1.5">
        <SidebarSkillsRow />
      </div>
    </div>
  );
}
