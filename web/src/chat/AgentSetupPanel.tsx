// The agent's setup: its status, how to install it when it is missing,
// sign-in (browser or device code), sign-out and the path of its executable.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { BackendApi, invokeCommand, listenEvent } from '@/entry/commands';
import { AGENT_NOT_FOUND, agentInstallSteps, npmInstallCommand } from '@/environment/agentInstall';
import { CodeBox } from '@/environment/EnvironmentWizard';
import { errorText } from '@/lib/errors';
import { agentStatusStore, loginOutcome, useAgentStatus, versionMismatch } from './agentStatus';

const STATUS_KEYS = {
  checking: 'setup.status.checking',
  ready: 'setup.status.ready',
  'not-authenticated': 'setup.status.notAuthenticated',
  error: 'setup.status.error',
} as const;

export function AgentSetupPanel({ onDone }: { onDone?: () => void }) {
  const { t } = useI18n();
  // The event listener outlives renders; it reads the current language's texts.
  const translate = useRef(t);
  translate.current = t;
  const status = useAgentStatus((s) => s.status);
  const version = useAgentStatus((s) => s.version);
  const error = useAgentStatus((s) => s.error);
  const loginInfo = useAgentStatus((s) => s.loginInfo);
  const loginUrl = useAgentStatus((s) => s.loginUrl);
  const loginCode = useAgentStatus((s) => s.loginCode);
  const testedVersion = useAgentStatus((s) => s.testedVersion);
  const mismatch = status === 'error' ? null : versionMismatch(version, testedVersion);
  const [path, setPath] = useState('');
  const [npmFound, setNpmFound] = useState<boolean | null>(null);
  const missing = agentInstallSteps(status, error, null).length > 0;
  const steps = agentInstallSteps(status, error, npmFound);

  useEffect(() => {
    void agentStatusStore.getState().checkStatus();
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    void listenEvent<{ method?: string; params?: unknown }>('codex-event', (e) => {
      const method = e.payload?.method;
      if (method === 'account/login/completed') {
        // A sign-in that failed says why; the status has not changed.
        const outcome = loginOutcome(e.payload?.params);
        if (outcome.failed) {
          agentStatusStore.setState({ error: outcome.error ?? translate.current('setup.loginFailed'), loginInfo: '' });
          return;
        }
      }
      if (method === 'account/login/completed' || method === 'account/updated') void agentStatusStore.getState().checkStatus();
    })
      .then((off) => {
        if (gone) void off();
        else unlisten = off;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      void unlisten?.();
    };
  }, []);

  // Whether npm is here decides if the install hint starts with Node.js and npm.
  useEffect(() => {
    if (!missing) return;
    let stale = false;
    invokeCommand('environment_report', { baseDir: null }).then(
      (report) => !stale && setNpmFound(report.codex.npmVersion !== null || report.codex.npmPath !== null),
      () => undefined,
    );
    return () => {
      stale = true;
    };
  }, [missing]);

  const savePath = async () => {
    try {
      await BackendApi.agent.setPath(path);
      agentStatusStore.setState({ error: null, loginInfo: t('setup.executablePathSaved') });
    } catch (e) {
      agentStatusStore.setState({ error: errorText(e) });
    }
  };

  const logout = async () => {
    try {
      await agentStatusStore.getState().logout();
    } catch (e) {
      agentStatusStore.setState({ error: errorText(e) });
    }
  };

  return (
    <div className="flex flex-col gap-3 text-sm" data-testid="agent-setup">
      <div>
        <h3 className="font-semibold">{t('setup.codexConnection')}</h3>
        <p className="text-muted-foreground" data-testid="agent-status">
          {version ?? t('setup.useInstalledCodex')} · {t(STATUS_KEYS[status])}
        </p>
        <p className="text-xs text-muted-foreground">{t('setup.usesNormalAccount')}</p>
      </div>
      {error && (
        <p role="alert" className="whitespace-pre-wrap break-words rounded-md bg-destructive/10 px-2 py-1.5 text-xs text-destructive" data-testid="agent-error">
          {error === AGENT_NOT_FOUND ? t('setup.agentNotFound', { command: npmInstallCommand() }) : error}
        </p>
      )}
      {loginInfo && <p className="break-words text-xs">{loginInfo}</p>}
      {loginUrl && status !== 'ready' && (
        <div className="flex flex-col gap-1 rounded-md border bg-muted/30 p-2 text-xs" data-testid="agent-login-address">
          <span>{loginCode ? t('setup.signInDeviceAddress', { code: loginCode }) : t('setup.signInAddress')}</span>
          <CodeBox text={loginUrl} testId="agent-login-url" />
          <span className="text-muted-foreground">{t('setup.signInOffline')}</span>
        </div>
      )}
      {mismatch && (
        <div className="flex flex-col gap-1 rounded-md border border-amber-500/40 bg-amber-500/5 p-2.5 text-xs" role="note" data-testid="agent-version-notice">
          <span>{t('setup.versionNotice', { installed: mismatch.installed, tested: mismatch.tested })}</span>
          <CodeBox text={npmInstallCommand()} testId="agent-version-command" />
        </div>
      )}
      {steps.length > 0 && (
        <div className="flex flex-col gap-1.5 rounded-md border bg-muted/30 p-2.5 text-xs" data-testid="agent-install">
          {steps.map((step) => (
            <div key={step.kind} className="flex flex-col gap-1">
              <span>{step.kind === 'node' ? t('setup.npmMissing') : t('setup.installWithNpm')}</span>
              <CodeBox text={step.command} testId={step.kind === 'node' ? 'agent-install-node' : 'agent-install-command'} />
            </div>
          ))}
          <span className="text-muted-foreground">{t('setup.installThenRefresh')}</span>
        </div>
      )}
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="outline" onClick={() => void agentStatusStore.getState().checkStatus()}>
          {t('setup.refresh')}
        </Button>
        <Button size="sm" onClick={() => void agentStatusStore.getState().login()}>
          {t('setup.signInChatGPT')}
        </Button>
        <Button size="sm" variant="outline" onClick={() => void agentStatusStore.getState().login(true)}>
          {t('setup.useDeviceCode')}
        </Button>
        {status === 'ready' && (
          <Button size="sm" variant="outline" onClick={() => void logout()}>
            {t('setup.disconnect')}
          </Button>
        )}
      </div>
      <div className="flex flex-col gap-1.5">
        <label className="text-xs font-medium" htmlFor="agent-executable">
          {t('setup.codexExecutable')}
        </label>
        <div className="flex gap-2">
          <Input id="agent-executable" value={path} placeholder="/path/to/codex" onChange={(e) => setPath(e.target.value)} />
          <Button size="sm" variant="outline" onClick={() => void savePath()}>
            {t('setup.saveExecutablePath')}
          </Button>
        </div>
      </div>
      {onDone && (
        <div className="flex justify-end">
          <Button size="sm" onClick={onDone} data-testid="agent-setup-done">
            {t('setup.done')}
          </Button>
        </div>
      )}
    </div>
  );
}
