// The home screen's settings: the agent provider, the environment (Python
// and skills) and the Scrivora sync connection.
import { useEffect, type ReactNode } from 'react';
import { Bot, RefreshCw, Wrench } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { AgentSetupPanel } from '@/chat/AgentSetupPanel';
import { useAgentStatus } from '@/chat/agentStatus';
import { cn } from '@/lib/cn';
import { SyncConnectionPanel } from '@/sync/SyncConnectionPanel';
import { syncConnectionStore, useSyncConnection } from '@/sync/connection';
import { EnvironmentCard, providerDetailKey } from '@/environment/EnvironmentCard';
import type { SettingsSection } from './useHomeView';

interface SettingsViewProps {
  section: SettingsSection;
  onSection: (s: SettingsSection) => void;
  appVersion: string | null;
  onImported: (folder: string) => Promise<void>;
}

export function SettingsView({ section, onSection, appVersion, onImported }: SettingsViewProps) {
  const { t } = useI18n();
  const syncServer = useSyncConnection((s) => s.connection?.serverUrl ?? null);
  const agentStatus = useAgentStatus((s) => s.status);
  useEffect(() => {
    void syncConnectionStore().getState().load();
  }, []);
  const sections: { id: SettingsSection; icon: ReactNode; label: string; detail: string; title: string }[] = [
    { id: 'provider', icon: <Bot />, label: t('picker.provider'), detail: t(providerDetailKey(agentStatus)), title: t('picker.provider') },
    { id: 'environment', icon: <Wrench />, label: t('picker.environment'), detail: t('picker.pythonSkills'), title: t('picker.environment') },
    {
      id: 'sync',
      icon: <RefreshCw />,
      label: t('picker.scrivora'),
      detail: syncServer ? syncServer.replace(/^https?:\/\//i, '') : t('picker.setup'),
      title: t('picker.scrivoraPanel'),
    },
  ];
  const current = sections.find((s) => s.id === section) ?? sections[0]!;
  return (
    <div className="flex min-h-0 flex-1 gap-6 overflow-y-auto p-6" data-testid="settings-view">
      <div className="flex w-60 shrink-0 flex-col gap-1">
        {sections.map((s) => (
          <button
            key={s.id}
            type="button"
            onClick={() => onSection(s.id)}
            data-testid={`settings-section-${s.id}`}
            data-active={s.id === section || undefined}
            className={cn(
              'flex items-center gap-3 rounded-lg px-3 py-2.5 text-left outline-none transition-[color,background-color,box-shadow] hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50 [&_svg]:size-4 [&_svg]:text-muted-foreground',
              s.id === section && 'bg-accent',
            )}
          >
            {s.icon}
            <span className="flex min-w-0 flex-col">
              <span className="text-sm font-medium">{s.label}</span>
              <span className="truncate text-xs text-muted-foreground">{s.detail}</span>
            </span>
          </button>
        ))}
      </div>
      <section className="flex min-h-80 flex-1 flex-col rounded-xl border bg-card" data-testid={`settings-panel-${current.id}`}>
        <div className="flex items-center gap-2 border-b px-5 py-3.5 [&_svg]:size-4 [&_svg]:text-muted-foreground">
          {current.icon}
          <h2 className="text-sm font-semibold">{current.title}</h2>
        </div>
        <div className="min-h-0 flex-1">
          {current.id === 'provider' && (
            <div className="p-5">
              <AgentSetupPanel />
            </div>
          )}
          {current.id === 'environment' && <EnvironmentCard appVersion={appVersion} onSection={onSection} />}
          {current.id === 'sync' && <SyncConnectionPanel onImported={onImported} />}
        </div>
      </section>
    </div>
  );
}
