// The home settings' environment card: one status row per piece Lumora
// needs (the environment check, LaTeX, the agent, Python with uv, the
// scientific skills, the app itself), each with the one action that fixes it.
import { useEffect, useState, type ComponentProps, type FormEvent, type ReactNode } from 'react';
import { Check, Circle, Loader2 } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { listenEvent } from '@/entry/commands';
import { useI18n } from '@/i18n/I18nProvider';
import { errorText } from '@/lib/errors';
import { detectTexlive, type TexStatus } from '@/pdf/latexApi';
import { SkillsDialogSlot, useSkillsOpener } from '@/skills/SkillsRows';
import { CodeBox } from './EnvironmentWizard';
import { offersInstall, uvStore, useUv, UV_INSTALL_COMPLETE } from './uvStore';
import { latexCardState } from './latexStatus';
import { DEBIAN_TEX_COMMAND } from './wizard';
import { environmentWizardStore } from './wizardStore';
import { agentStatusStore, useAgentStatus, type AgentStatus, type AgentStatusState } from '@/chat/agentStatus';
import type { TranslationKey } from '@/i18n/translations';

/** What the agent row shows: the agent status store's answer, the same one the provider settings read. */
export interface AgentRowView {
  ready: boolean;
  /** The version when the agent is ready and reports one; otherwise the key of the detail. */
  detail: { text: string } | { key: TranslationKey };
  hint: string | null;
  action: 'setup' | 'sign-in' | null;
}

export function agentRow(agent: Pick<AgentStatusState, 'status' | 'version' | 'binary' | 'error'>): AgentRowView {
  const hint = agent.error ?? agent.binary;
  switch (agent.status) {
    case 'checking':
      return { ready: false, detail: { key: 'env.checking' }, hint, action: null };
    case 'ready':
      return { ready: true, detail: agent.version ? { text: agent.version } : { key: 'env.installed' }, hint, action: null };
    case 'not-authenticated':
      return { ready: true, detail: { key: 'env.codexNotSignedIn' }, hint, action: 'sign-in' };
    case 'error':
      return { ready: false, detail: { key: 'env.codexNotFound' }, hint, action: 'setup' };
  }
}

/** The provider entry's detail in the settings list. */
export const providerDetailKey = (status: AgentStatus): TranslationKey => (status === 'ready' ? 'picker.ready' : 'picker.setup');

function Row({
  label,
  ready,
  mark = true,
  detail,
  hint,
  action,
  children,
  testId,
}: {
  label: string;
  ready: boolean;
  mark?: boolean;
  detail: ReactNode;
  hint?: string | null;
  action?: ReactNode;
  children?: ReactNode;
  testId: string;
}) {
  return (
    <div className="flex flex-col gap-2 border-b px-5 py-3 last:border-b-0" data-testid={testId} data-ready={ready || undefined}>
      <div className="flex min-h-7 items-center gap-3">
        <span className="flex size-4 shrink-0 items-center justify-center">
          {mark && (ready ? <Check className="size-4 text-emerald-600 dark:text-emerald-400" /> : <Circle className="size-3 text-muted-foreground" />)}
        </span>
        <span className="w-36 shrink-0 text-sm font-medium">{label}</span>
        <span className="min-w-0 flex-1 truncate text-sm text-muted-foreground" title={hint ?? undefined} data-testid={`${testId}-detail`}>
          {detail}
        </span>
        {action}
      </div>
      {children}
    </div>
  );
}

function SmallButton(props: ComponentProps<typeof Button>) {
  return <Button variant="outline" size="sm" className="h-7 shrink-0 px-2.5 text-xs" {...props} />;
}

/** The scientific skills: their count, and the dialog that installs or manages them. */
function SkillsRow() {
  const { t } = useI18n();
  const { status, open, show, close } = useSkillsOpener();
  const installed = status?.installed === true;
  return (
    <Row
      label={t('env.skills')}
      ready={installed}
      detail={
        <span data-testid="env-skills-detail">{installed ? t('env.skillsCount', { count: status?.skill_count ?? 0 }) : t('env.notInstalled')}</span>
      }
      hint={status?.location}
      testId="env-row-skills"
      action={
        <SmallButton variant={installed ? 'outline' : 'default'} onClick={show} data-testid="env-skills-action">
          {installed ? t('env.manage') : t('env.install')}
        </SmallButton>
      }
    >
      <SkillsDialogSlot open={open} onClose={close} />
    </Row>
  );
}

/** Whether pdflatex is here: its own detection at mount and on Refresh. */
export function LatexStatusCard() {
  const { t } = useI18n();
  const [tex, setTex] = useState<TexStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(true);
  const refresh = async () => {
    setChecking(true);
    setError(null);
    try {
      setTex(await detectTexlive());
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChecking(false);
    }
  };
  useEffect(() => {
    void refresh();
  }, []);
  const state = latexCardState(checking, tex, error);
  const detail = {
    checking: t('env.checking'),
    failed: t('env.latexCheckFailed'),
    missing: t('env.latexMissing'),
    installed: tex?.version ?? t('env.installed'),
  }[state];
  return (
    <Row
      label={t('env.latex')}
      ready={state === 'installed'}
      detail={detail}
      hint={error ?? tex?.version}
      testId="env-row-latex"
      action={
        <SmallButton disabled={checking} onClick={() => void refresh()} data-testid="env-latex-refresh">
          {t('env.refresh')}
        </SmallButton>
      }
    >
      {state === 'failed' && (
        <p role="alert" className="ml-7 break-words text-xs text-destructive" data-testid="env-latex-error">
          {error}
        </p>
      )}
      {state === 'missing' && (
        <div className="ml-7 flex flex-col gap-1.5 text-xs text-muted-foreground">
          <span>{t('env.mactexHint')}</span>
          <CodeBox text={DEBIAN_TEX_COMMAND} testId="env-latex-apt-command" />
          <span>{t('env.mactexAfter')}</span>
        </div>
      )}
    </Row>
  );
}

function UvRow() {
  const { t } = useI18n();
  const status = useUv((s) => s.status);
  const version = useUv((s) => s.version);
  const isInstalling = useUv((s) => s.isInstalling);
  const error = useUv((s) => s.error);
  const binaryPath = useUv((s) => s.binaryPath);
  const releaseUrl = useUv((s) => s.releaseUrl);
  const installDetail = useUv((s) => s.installDetail);
  const installFailed = useUv((s) => s.installFailed);
  const [address, setAddress] = useState(releaseUrl);
  useEffect(() => setAddress(releaseUrl), [releaseUrl]);

  const detail = isInstalling
    ? t('env.installing')
    : status === 'ready'
      ? version ?? t('env.installed')
      : status === 'checking'
        ? t('env.checking')
        : t('env.notInstalled');
  const save = (e?: FormEvent) => {
    e?.preventDefault();
    uvStore.getState().setReleaseUrl(address);
  };
  const install = () => {
    uvStore.getState().setReleaseUrl(address);
    void uvStore.getState().install(uvStore.getState().releaseUrl);
  };
  return (
    <Row
      label={t('env.pythonUv')}
      ready={status === 'ready'}
      detail={detail}
      hint={error ?? binaryPath}
      testId="env-row-uv"
      action={
        isInstalling ? (
          <SmallButton disabled>
            <Loader2 className="animate-spin" />
            {t('env.installing')}
          </SmallButton>
        ) : (
          offersInstall({ status, installFailed, isInstalling }) && (
            <SmallButton onClick={install} data-testid="env-uv-install">
              {installFailed ? t('common.retry') : t('env.install')}
            </SmallButton>
          )
        )
      }
    >
      {error && (
        <p className="ml-7 break-words text-xs text-destructive" data-testid="env-uv-error">
          {error}
          {installDetail && status === 'error' && <span className="block font-mono text-[11px]">{installDetail}</span>}
        </p>
      )}
      <form className="ml-7 flex flex-col gap-1" onSubmit={save}>
        <label className="text-xs text-muted-foreground" htmlFor="uv-release-url">
          {t('env.uvReleaseUrl')}
        </label>
        <Input
          id="uv-release-url"
          value={address}
          onChange={(e) => setAddress(e.target.value)}
          onBlur={() => save()}
          placeholder={t('env.uvReleaseUrlPlaceholder')}
          spellCheck={false}
          className="h-7 font-mono text-xs"
          data-testid="env-uv-release-url"
        />
        <span className="text-[11px] text-muted-foreground">{t('env.uvReleaseUrlHint')}</span>
      </form>
    </Row>
  );
}

export function EnvironmentCard({ appVersion, onSection }: { appVersion: string | null; onSection(section: 'provider'): void }) {
  const { t } = useI18n();
  const agent = agentRow({
    status: useAgentStatus((s) => s.status),
    version: useAgentStatus((s) => s.version),
    binary: useAgentStatus((s) => s.binary),
    error: useAgentStatus((s) => s.error),
  });

  useEffect(() => {
    void uvStore.getState().checkStatus();
    void agentStatusStore.getState().checkStatus();
    // The end of an installation reaches the store; the store also hears it itself.
    let unlisten: (() => Promise<void>) | null = null;
    let live = true;
    listenEvent<boolean>(UV_INSTALL_COMPLETE, (event) => uvStore.getState()._finishInstall(event.payload === true)).then(
      (off) => (live ? (unlisten = off) : void off()),
      () => undefined,
    );
    return () => {
      live = false;
      void unlisten?.();
    };
  }, []);

  return (
    <div className="flex flex-col" data-testid="environment-card">
      <Row
        label={t('env.wizard')}
        ready={false}
        mark={false}
        detail={t('env.wizardHint')}
        hint={t('env.wizardHint')}
        testId="env-row-wizard"
        action={
          <SmallButton onClick={() => environmentWizardStore.getState().openWizard(0)} data-testid="env-wizard-open">
            {t('env.wizardOpen')}
          </SmallButton>
        }
      />
      <LatexStatusCard />
      <Row
        label={t('env.codex')}
        ready={agent.ready}
        detail={'text' in agent.detail ? agent.detail.text : t(agent.detail.key)}
        hint={agent.hint}
        testId="env-row-agent"
        action={
          agent.action === 'setup' ? (
            <SmallButton onClick={() => onSection('provider')} data-testid="env-agent-setup">
              {t('env.setup')}
            </SmallButton>
          ) : agent.action === 'sign-in' ? (
            <SmallButton onClick={() => onSection('provider')} data-testid="env-agent-sign-in">
              {t('env.signIn')}
            </SmallButton>
          ) : null
        }
      />
      <UvRow />
      <SkillsRow />
      <Row
        label={t('env.app')}
        ready
        detail={appVersion ? t('env.appVersion', { version: appVersion }) : t('env.checking')}
        testId="env-row-app"
      />
    </div>
  );
}
