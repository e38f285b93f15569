// Shown when the agent is missing or signed out. It can be skipped: editing
// and compiling need no agent, and the home screen offers setup later.
import { useEffect, useState } from 'react';
import { Dialog as D } from 'radix-ui';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { settingsStore, useSettings } from '@/stores/settings';
import { agentStatusStore, useAgentStatus } from './agentStatus';
import { AgentSetupPanel } from './AgentSetupPanel';

export function OnboardingDialog() {
  const { t } = useI18n();
  const status = useAgentStatus((s) => s.status);
  const [open, setOpen] = useState(false);
  const [done, setDone] = useState(false);
  // "Skip for now" and "Done" are remembered in the settings: the dialog does
  // not come back at the next start (the agent's setup stays in the chat panel
  // and the home screen's settings).
  const dismissed = useSettings((s) => s.welcomeDismissed);
  const dismiss = () => {
    settingsStore().getState().dismissWelcome();
    setDone(true);
  };

  useEffect(() => {
    void agentStatusStore.getState().checkStatus();
  }, []);

  useEffect(() => {
    if (!dismissed && (status === 'not-authenticated' || status === 'error')) {
      setOpen(true);
      setDone(false);
    }
  }, [status, dismissed]);

  return (
    <D.Root open={open && !done}>
      <D.Portal>
        <D.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <D.Content
          className="fixed left-1/2 top-1/2 z-50 flex max-h-[90vh] w-full max-w-lg -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-auto rounded-xl border bg-popover p-6 text-popover-foreground shadow-2xl"
          onEscapeKeyDown={(e) => e.preventDefault()}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          data-testid="onboarding"
        >
          <D.Title className="text-lg font-semibold">{t('onboarding.welcome')}</D.Title>
          <D.Description className="text-sm text-muted-foreground">{t('onboarding.connectAgent')}</D.Description>
          <AgentSetupPanel />
          <div className="flex justify-end gap-2">
            <Button
              variant="outline"
              onClick={dismiss}
              data-testid="onboarding-skip"
            >
              {t('onboarding.skip')}
            </Button>
            <Button disabled={status !== 'ready'} onClick={dismiss} data-testid="onboarding-done">
              {t('setup.done')}
            </Button>
          </div>
        </D.Content>
      </D.Portal>
    </D.Root>
  );
}
