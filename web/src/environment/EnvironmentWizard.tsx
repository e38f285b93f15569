// The environment wizard: what this computer lacks to use Lumora (TeX Live,
// the agent with Node.js and npm, an account, disk space) and how to install
// it. Mounted once at the page's root; `environmentWizardStore` opens it.
import { useEffect, useRef, type ReactNode } from 'react';
import { AlertTriangle, Check, CircleCheck, CircleX, Download, FolderOpen, Loader2, RefreshCw } from 'lucide-react';
import type { EnvironmentIssue, EnvironmentReport } from '@/api/types';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { Select } from '@/components/ui/select';
import { CopyButton } from '@/components/CopyButton';
import { useI18n } from '@/i18n/I18nProvider';
import { DEBIAN_NODE_COMMAND } from './agentInstall';
import { cn } from '@/lib/cn';
import { notify } from '@/lib/notify';
import {
  chooseInstaller,
  CM_SUPER_COMMAND,
  downloadPercentage,
  formatByteSize,
  LAST_STEP,
  nodeDistUrl,
  npmInstallCommand,
  selectedMirror,
  WIZARD_STEPS,
} from './wizard';
import { environmentWizardStore, useEnvironmentWizard } from './wizardStore';
import { useWizardSession, wizardSession } from './wizardSession';

type T = ReturnType<typeof useI18n>['t'];


/** The TeX distribution's name as people write it. */
export function distributionName(distribution: string | null): string {
  if (!distribution) return 'TeX';
  return distribution.toLowerCase() === 'texlive' ? 'TeX Live' : distribution;
}

/** A file manager that cannot be opened says why, rather than doing nothing. */
function useReveal(): (path: string) => void {
  const { t } = useI18n();
  return (path) =>
    void wizardSession
      .getState()
      .reveal(path)
      .then((failure) => failure && notify.error(t('envwiz.revealFailed'), { description: failure }));
}

export function CodeBox({ text, testId }: { text: string; testId: string }) {
  return (
    <div className="flex items-center gap-2 rounded-md border bg-muted/50 py-1 pl-3 pr-1">
      <code className="min-w-0 flex-1 break-all font-mono text-xs" data-testid={testId}>
        {text}
      </code>
      <CopyButton text={text} testId={`${testId}-copy`} />
    </div>
  );
}

function StatusRow({ ok, label, detail, testId }: { ok: boolean; label: string; detail?: string | null; testId: string }) {
  return (
    <div className="flex items-start gap-3 rounded-lg border p-3" data-testid={testId} data-ok={ok || undefined}>
      {ok ? <CircleCheck className="mt-0.5 size-4 shrink-0 text-emerald-600 dark:text-emerald-400" /> : <CircleX className="mt-0.5 size-4 shrink-0 text-destructive" />}
      <div className="flex min-w-0 flex-col gap-0.5">
        <span className="text-sm font-medium" data-testid={`${testId}-label`}>
          {label}
        </span>
        {detail && <span className="break-all text-xs text-muted-foreground">{detail}</span>}
      </div>
    </div>
  );
}

function IssueList({ issues, t }: { issues: readonly EnvironmentIssue[]; t: T }) {
  if (issues.length === 0) {
    return (
      <p className="flex items-center gap-2 text-sm text-emerald-600 dark:text-emerald-400" data-testid="envwiz-all-good">
        <CircleCheck className="size-4 shrink-0" />
        {t('envwiz.allGood')}
      </p>
    );
  }
  return (
    <ul className="flex flex-col gap-1.5" data-testid="envwiz-issues">
      {issues.map((issue) => (
        <li key={issue} className="flex items-start gap-2 rounded-md bg-amber-500/10 px-3 py-2 text-sm text-amber-700 dark:text-amber-300" data-testid={`envwiz-issue-${issue}`}>
          <AlertTriangle className="mt-0.5 size-4 shrink-0" />
          {t(`envwiz.issue.${issue}`)}
        </li>
      ))}
    </ul>
  );
}

function systemName(platform: string, t: T): string {
  if (platform === 'macos') return t('envwiz.os.macos');
  if (platform === 'windows') return t('envwiz.os.windows');
  if (platform === 'linux') return t('envwiz.os.linux');
  return platform;
}

function OverviewStep({ report, t }: { report: EnvironmentReport; t: T }) {
  const { os, disk } = report;
  return (
    <div className="flex flex-col gap-3">
      <div className="grid gap-3 sm:grid-cols-2">
        <div className="flex flex-col gap-0.5 rounded-lg border p-3" data-testid="envwiz-os">
          <span className="text-sm font-medium">{systemName(os.platform, t)}</span>
          <span className="text-xs text-muted-foreground">{`${os.version} · ${os.arch}`}</span>
        </div>
        <div className="flex flex-col gap-0.5 rounded-lg border p-3" data-testid="envwiz-disk">
          <span className="text-sm font-medium">{t('envwiz.disk')}</span>
          <span className="text-xs text-muted-foreground">
            {t('envwiz.diskFree', { free: formatByteSize(disk.freeBytes), total: formatByteSize(disk.totalBytes) })}
          </span>
          <span className={cn('text-xs text-muted-foreground', !disk.sufficient && 'text-destructive')} data-testid="envwiz-disk-need">
            {disk.requiredBytes > 0 ? t('envwiz.diskRequired', { need: formatByteSize(disk.requiredBytes) }) : t('envwiz.diskNothing')}
          </span>
        </div>
      </div>
      <IssueList issues={report.issues} t={t} />
      <p className="text-xs text-muted-foreground">{t('envwiz.overviewHint')}</p>
    </div>
  );
}

function TexStep({ report, t }: { report: EnvironmentReport; t: T }) {
  const reveal = useReveal();
  const mirrorId = useWizardSession((s) => s.mirrorId);
  const downloading = useWizardSession((s) => s.downloading);
  const progress = useWizardSession((s) => s.progress);
  const downloadedPath = useWizardSession((s) => s.downloadedPath);
  const { tex } = report;
  const detail = [tex.version, tex.binDir, tex.engines.length ? t('envwiz.texEngines', { engines: tex.engines.join(', ') }) : '']
    .filter(Boolean)
    .join(' · ');
  const status = (
    <StatusRow
      ok={tex.installed}
      label={tex.installed ? t('envwiz.texInstalled', { dist: distributionName(tex.distribution) }) : t('envwiz.texMissing')}
      detail={tex.installed ? detail : null}
      testId="envwiz-tex-status"
    />
  );
  if (tex.installed) {
    return (
      <div className="flex flex-col gap-3">
        {status}
        <p className="text-sm text-muted-foreground">{t('envwiz.texOkHint')}</p>
        {tex.cmSuper === false && report.os.platform === 'linux' && (
          <div className="flex flex-col gap-1.5" data-testid="envwiz-cm-super">
            <span className="text-sm">{t('envwiz.cmSuperHint')}</span>
            <CodeBox text={CM_SUPER_COMMAND} testId="envwiz-cm-super-command" />
          </div>
        )}
      </div>
    );
  }
  const choice = chooseInstaller(report.os.platform, mirrorId, report.mirrors);
  const percent = downloadPercentage(progress);
  const startDownload = async () => {
    const outcome = await wizardSession.getState().download();
    if (outcome?.ok) notify.success(t('envwiz.downloaded'));
    else if (outcome) notify.error(t('envwiz.downloadFailed'), { description: outcome.error });
  };
  const note = choice?.note ?? 'miktex';
  return (
    <div className="flex flex-col gap-3">
      {status}
      <p className="text-sm text-muted-foreground">{t('envwiz.texWhy')}</p>
      {choice?.packageCommand && (
        <div className="flex flex-col gap-1.5">
          <span className="text-sm font-medium">{t('envwiz.debianPackages')}</span>
          <CodeBox text={choice.packageCommand} testId="envwiz-apt-command" />
        </div>
      )}
      <div className="flex flex-col gap-1.5">
        <span className="text-sm font-medium">{choice?.packageCommand ? t('envwiz.orInstaller') : t('envwiz.mirror')}</span>
        <Select
          value={selectedMirror(report.mirrors, mirrorId)?.id ?? mirrorId}
          onValueChange={(id) => wizardSession.getState().setMirror(id)}
          options={report.mirrors.map((m) => ({ value: m.id, label: m.region === 'cn' ? `${m.label} · CN` : m.label }))}
          label={t('envwiz.mirror')}
          testId="envwiz-mirror"
          className="w-full"
        />
        <span className="text-xs text-muted-foreground">{t('envwiz.mirrorHint')}</span>
      </div>
      {choice?.url && (
        <div className="flex flex-col gap-2">
          <Button variant="outline" className="self-start" disabled={downloading} onClick={() => void startDownload()} data-testid="envwiz-download">
            {downloading ? <Loader2 className="animate-spin" /> : <Download />}
            {downloading
              ? t('envwiz.downloading', {
                  received: formatByteSize(progress?.received ?? 0),
                  total: progress?.total ? formatByteSize(progress.total) : '…',
                })
              : t('envwiz.downloadInstaller', { name: choice.fileName })}
          </Button>
          {percent !== null && (
            <div className="h-1.5 w-full overflow-hidden rounded-full bg-muted" data-testid="envwiz-progress" data-percent={percent}>
              <div className="h-full bg-primary transition-[width]" style={{ width: `${percent}%` }} />
            </div>
          )}
          {downloadedPath && (
            <div className="flex items-center gap-2 rounded-md border bg-muted/50 py-1 pl-3 pr-1">
              <code className="min-w-0 flex-1 break-all font-mono text-xs" data-testid="envwiz-downloaded-path">
                {downloadedPath}
              </code>
              <Button variant="ghost" size="sm" className="h-7 shrink-0 px-2 text-xs" onClick={() => reveal(downloadedPath)} data-testid="envwiz-reveal">
                <FolderOpen />
                {t('envwiz.reveal')}
              </Button>
            </div>
          )}
        </div>
      )}
      {choice?.command && (
        <div className="flex flex-col gap-1.5">
          <span className="text-sm font-medium">{choice.note === 'miktex' ? t('envwiz.miktexOpen') : t('envwiz.installCommand')}</span>
          <CodeBox text={choice.command} testId="envwiz-install-command" />
        </div>
      )}
      <p className="text-xs text-muted-foreground" data-testid="envwiz-tex-note">
        {note === 'mactex' ? t('envwiz.noteMactex') : note === 'texlive' ? t('envwiz.noteTexlive') : t('envwiz.noteMiktex')}
      </p>
    </div>
  );
}

function CodexStep({ report, t }: { report: EnvironmentReport; t: T }) {
  const mirrorId = useWizardSession((s) => s.mirrorId);
  const checking = useWizardSession((s) => s.checking);
  const { codex } = report;
  const mirror = selectedMirror(report.mirrors, mirrorId);
  return (
    <div className="flex flex-col gap-3">
      <StatusRow
        ok={codex.installed}
        label={codex.installed ? t('envwiz.codexInstalled', { version: codex.version ?? '' }) : t('envwiz.codexMissing')}
        detail={codex.path}
        testId="envwiz-codex-status"
      />
      <StatusRow
        ok={codex.nodeVersion !== null}
        label={codex.nodeVersion !== null ? t('envwiz.nodeOk', { version: codex.nodeVersion }) : t('envwiz.nodeMissing')}
        detail={codex.npmVersion ? t('envwiz.npmOk', { version: codex.npmVersion }) : null}
        testId="envwiz-node-status"
      />
      {codex.installed ? (
        <p className="text-sm text-muted-foreground">{t('envwiz.codexOkHint')}</p>
      ) : (
        <>
          <p className="text-sm text-muted-foreground">{t('envwiz.codexWhy')}</p>
          {report.os.platform === 'linux' && codex.npmVersion === null ? (
            // Debian packages npm apart from Node.js: either may be missing.
            <div className="flex flex-col gap-1.5">
              <span className="text-sm font-medium">{t('envwiz.nodeInstallDebian')}</span>
              <CodeBox text={DEBIAN_NODE_COMMAND} testId="envwiz-node-apt-command" />
            </div>
          ) : (
            codex.nodeVersion === null && (
              <div className="flex flex-col gap-1.5">
                <span className="text-sm font-medium">{t('envwiz.nodeInstall')}</span>
                <CodeBox text={nodeDistUrl(mirror)} testId="envwiz-node-url" />
              </div>
            )
          )}
          <div className="flex flex-col gap-1.5">
            <span className="text-sm font-medium">{t('envwiz.codexInstall')}</span>
            <CodeBox text={npmInstallCommand()} testId="envwiz-npm-command" />
            <span className="text-xs text-muted-foreground">{t('envwiz.codexInstallHint')}</span>
          </div>
        </>
      )}
      <Button variant="outline" size="sm" className="self-start" disabled={checking} onClick={() => void wizardSession.getState().check()}>
        <RefreshCw className={cn(checking && 'animate-spin')} />
        {t('envwiz.recheck')}
      </Button>
    </div>
  );
}

function LlmStep({ report, t }: { report: EnvironmentReport; t: T }) {
  const reveal = useReveal();
  const { codex } = report;
  const label = codex.loggedIn ? t('envwiz.llmLoggedIn') : codex.configured ? t('envwiz.llmConfigured') : t('envwiz.llmLoggedOut');
  return (
    <div className="flex flex-col gap-3">
      <StatusRow ok={codex.loggedIn || codex.configured} label={label} detail={codex.configPath} testId="envwiz-llm-status" />
      <p className="text-sm text-muted-foreground">{t('envwiz.llmDesc')}</p>
      <ul className="flex list-disc flex-col gap-1 pl-5 text-sm text-muted-foreground">
        <li>{t('envwiz.llmAccount')}</li>
        <li>{t('envwiz.llmModel')}</li>
        <li>{t('envwiz.llmBaseUrl')}</li>
      </ul>
      <div className="flex flex-wrap gap-2">
        <Button
          size="sm"
          onClick={() => {
            environmentWizardStore.getState().requestProviderSettings();
            environmentWizardStore.getState().close();
          }}
          data-testid="envwiz-open-provider"
        >
          {t('envwiz.openProvider')}
        </Button>
        {codex.configPath && (
          <Button variant="outline" size="sm" onClick={() => reveal(codex.configPath!)} data-testid="envwiz-reveal-config">
            <FolderOpen />
            {t('envwiz.revealConfig')}
          </Button>
        )}
      </div>
    </div>
  );
}

function DoneStep({ report, t }: { report: EnvironmentReport; t: T }) {
  return (
    <div className="flex flex-col gap-3">
      <p className="flex items-center gap-2 text-sm font-medium text-emerald-600 dark:text-emerald-400">
        <CircleCheck className="size-4" />
        {t('envwiz.doneTitle')}
      </p>
      <IssueList issues={report.issues} t={t} />
      <p className="text-xs text-muted-foreground">{t('envwiz.doneDesc')}</p>
    </div>
  );
}

function StepIndicator({ step, t }: { step: number; t: T }) {
  return (
    <ol className="flex min-w-0 flex-wrap items-center gap-1.5 text-xs" data-testid="envwiz-steps">
      {WIZARD_STEPS.map((name, i) => (
        <li key={name} className="flex items-center gap-1.5" data-testid={`envwiz-step-${name}`} data-current={i === step || undefined}>
          {i > 0 && <span className="text-muted-foreground">·</span>}
          <span
            className={cn(
              'flex size-5 items-center justify-center rounded-full border text-[11px] font-medium',
              i === step && 'border-primary bg-primary text-primary-foreground',
              i < step && 'border-primary text-primary',
              i > step && 'border-muted-foreground/30 text-muted-foreground',
            )}
          >
            {i < step ? <Check className="size-3" /> : i + 1}
          </span>
          <span className={cn('hidden sm:inline', i === step ? 'font-medium' : 'text-muted-foreground')}>{t(`envwiz.step.${name}`)}</span>
        </li>
      ))}
    </ol>
  );
}

export function EnvironmentWizard() {
  const { t } = useI18n();
  const open = useEnvironmentWizard((s) => s.open);
  const startStep = useEnvironmentWizard((s) => s.startStep);
  const step = useWizardSession((s) => s.step);
  const report = useWizardSession((s) => s.report);
  const checking = useWizardSession((s) => s.checking);
  const error = useWizardSession((s) => s.error);

  // Once per page: a missing TeX or agent opens the wizard by itself.
  useEffect(() => {
    void wizardSession.getState().startupCheck(() => environmentWizardStore.getState().openWizard(0));
  }, []);

  useEffect(() => {
    if (open) void wizardSession.getState().opened(startStep);
  }, [open, startStep]);
  // However it was closed ("Done", the close button, Escape), what it found is noted.
  const wasOpen = useRef(open);
  useEffect(() => {
    if (wasOpen.current && !open) wizardSession.getState().closed();
    wasOpen.current = open;
  }, [open]);

  const close = () => environmentWizardStore.getState().close();
  const session = wizardSession.getState();
  const name = WIZARD_STEPS[step] ?? 'overview';
  let body: ReactNode;
  if (!report) {
    body = (
      <div className="flex items-center justify-center gap-2 py-12 text-sm text-muted-foreground" data-testid="envwiz-checking">
        <Loader2 className="size-4 animate-spin" />
        {t('envwiz.checking')}
      </div>
    );
  } else if (name === 'overview') body = <OverviewStep report={report} t={t} />;
  else if (name === 'tex') body = <TexStep report={report} t={t} />;
  else if (name === 'codex') body = <CodexStep report={report} t={t} />;
  else if (name === 'llm') body = <LlmStep report={report} t={t} />;
  else body = <DoneStep report={report} t={t} />;

  return (
    <Dialog open={open} onOpenChange={(next) => !next && close()}>
      <DialogContent
        title={t('envwiz.title')}
        description={t('envwiz.subtitle')}
        closeLabel={t('envwiz.close')}
        className="sm:max-w-2xl"
        testId="environment-wizard"
      >
        <div className="flex flex-col gap-3">
          <div className="flex items-center justify-between gap-3">
            <StepIndicator step={step} t={t} />
            <Button variant="outline" size="sm" disabled={checking} onClick={() => void session.check()} data-testid="envwiz-recheck">
              <RefreshCw className={cn(checking && 'animate-spin')} />
              {checking ? t('envwiz.checking') : t('envwiz.recheck')}
            </Button>
          </div>
          {error && (
            <p className="rounded-md border border-destructive/40 bg-destructive/10 px-3 py-2 text-sm text-destructive" data-testid="envwiz-error">
              {error}
            </p>
          )}
        </div>
        <div className="max-h-[min(55vh,28rem)] min-h-0 overflow-y-auto pr-1" data-testid={`envwiz-body-${report ? name : 'checking'}`}>
          {body}
        </div>
        <div className="flex items-center justify-between gap-2 border-t pt-4">
          <Button variant="ghost" onClick={close} data-testid="envwiz-close">
            {t('envwiz.close')}
          </Button>
          <div className="flex gap-2">
            <Button variant="outline" disabled={step === 0} onClick={() => session.setStep(step - 1)} data-testid="envwiz-back">
              {t('envwiz.back')}
            </Button>
            {step < LAST_STEP ? (
              <Button onClick={() => session.setStep(step + 1)} data-testid="envwiz-next">
                {t('envwiz.next')}
              </Button>
            ) : (
              <Button onClick={close} data-testid="envwiz-finish">
                {t('envwiz.finish')}
              </Button>
            )}
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
