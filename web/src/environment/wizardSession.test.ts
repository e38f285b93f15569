import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadProgress, EnvironmentReport } from '@/api/types';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { fakeReport, MIRRORS } from '@/test/fakeEnvironment';
import { agentRow, providerDetailKey } from './EnvironmentCard';
import { pythonRowText } from './EnvironmentSection';
import { distributionName } from './EnvironmentWizard';
import { agentStatusStore } from '@/chat/agentStatus';
import { createWizardSession, DOWNLOAD_PROGRESS } from './wizardSession';

let host: FakeHost;
let session: ReturnType<typeof createWizardSession>;
const s = () => session.getState();

const withIssues = (issues: EnvironmentReport['issues'], patch: Partial<EnvironmentReport> = {}): EnvironmentReport => ({
  ...fakeReport(null),
  issues,
  ...patch,
});
const texMissing = (): EnvironmentReport =>
  withIssues(['texMissing'], {
    tex: { installed: false, distribution: null, engines: [], version: null, binDir: null, cmSuper: null },
    texRequiredBytes: 6442450944,
  });

function serveReport(report: () => EnvironmentReport, extra: FakeHostOptionsReplies = {}) {
  host = createFakeHost({ replies: { environment_report: () => report(), ...extra } });
  installFakeHost(host);
}
type FakeHostOptionsReplies = Record<string, (args: Record<string, unknown> | undefined) => unknown>;

beforeEach(() => {
  host = createFakeHost();
  installFakeHost(host);
  session = createWizardSession();
});

afterEach(() => installFakeHost(null));

describe('the check', () => {
  it('keeps the report, asks with no base folder, and keeps or replaces the mirror', async () => {
    s().setMirror('ustc');
    const report = await s().check();
    expect(host.callsOf('environment_report')[0].args).toEqual({ baseDir: null });
    expect(report?.os.platform).toBe('linux');
    expect(s()).toMatchObject({ checking: false, error: null, mirrorId: 'ustc' });

    serveReport(() => ({ ...fakeReport(null), mirrors: MIRRORS.filter((m) => m.id !== 'ustc') }));
    await s().check();
    expect(s().mirrorId).toBe('tuna');
  });

  it("a check that finds the agent updates the app's agent status at once", async () => {
    agentStatusStore.setState({ status: 'error', error: 'Codex was not found.' });
    serveReport(() => fakeReport(null), { codex_status: () => ({ binary: '/home/ada/.local/bin/codex', version: 'codex-cli 0.50.0', account: { account: { email: 'a@b.org' } } }) });
    await s().check();
    await vi.waitFor(() => expect(agentStatusStore.getState().status).toBe('ready'));
    expect(host.callsOf('codex_status').length).toBe(1);
  });

  it('a failure shows its text above the old report, and the next check clears it', async () => {
    await s().check();
    host.failNext('environment_report', 'Backend is shutting down');
    expect(await s().check()).toBeNull();
    expect(s()).toMatchObject({ checking: false, error: 'Backend is shutting down' });
    expect(s().report?.os.platform).toBe('linux');
    const running = s().check();
    expect(s()).toMatchObject({ checking: true, error: null });
    await running;
  });
});

describe('opening by itself at start', () => {
  it.each<[string, EnvironmentReport['issues'], boolean]>([
    ['TeX missing', ['texMissing'], true],
    ['the agent missing', ['codexMissing', 'nodeMissing'], true],
    ['only signed out', ['loggedOut'], false],
    ['nothing missing', [], false],
  ])('%s: opens %s, once per page', async (_name, issues, opens) => {
    serveReport(() => withIssues(issues));
    let opened = 0;
    await s().startupCheck(() => opened++);
    await s().startupCheck(() => opened++);
    expect(opened).toBe(opens ? 1 : 0);
    expect(host.callsOf('environment_report')).toHaveLength(1);
  });

  it('once closed, opens at a later start only for something missing that was not before', async () => {
    const start = async (issues: EnvironmentReport['issues'], close = false) => {
      serveReport(() => withIssues(issues));
      session = createWizardSession(); // the next start of the application
      let opened = 0;
      await s().startupCheck(() => opened++);
      if (close) s().closed();
      return opened === 1;
    };
    expect(await start(['codexMissing'], true)).toBe(true);
    expect(await start(['codexMissing'])).toBe(false);
    expect(await start(['codexMissing', 'loggedOut', 'nodeMissing'])).toBe(false);
    expect(await start(['codexMissing', 'texMissing'], true)).toBe(true);
    expect(await start(['codexMissing', 'texMissing'])).toBe(false);
    // Installed since, then gone again: that is worse than last time.
    expect(await start(['codexMissing'])).toBe(false);
    expect(await start(['codexMissing', 'texMissing'])).toBe(true);
  });

  it('a failed start-up check never opens it later', async () => {
    serveReport(() => texMissing());
    host.failNext('environment_report', 'no report');
    let opened = 0;
    await s().startupCheck(() => opened++);
    await s().startupCheck(() => opened++);
    expect(opened).toBe(0);
    expect(s().error).toBe('no report');
  });
});

describe('opening and steps', () => {
  it('an opening sets the step (at most Done), clears the download, and checks again', async () => {
    serveReport(() => texMissing());
    await s().opened(1);
    await s().download();
    expect(s().downloadedPath).toBe('/home/ada/Downloads/install-tl-unx.tar.gz');
    await s().opened(9);
    expect(s()).toMatchObject({ step: 4, downloadedPath: null, progress: null });
    expect(host.callsOf('environment_report')).toHaveLength(2);
    s().setStep(-1);
    expect(s().step).toBe(0);
    s().setStep(7);
    expect(s().step).toBe(4);
  });
});

describe('the installer download', () => {
  it('follows the progress, ends with the path, and stops listening', async () => {
    serveReport(() => texMissing());
    await s().check();
    s().setMirror('ustc');
    const seen: (DownloadProgress | null)[] = [];
    const unsubscribe = session.subscribe((state, before) => state.progress !== before.progress && seen.push(state.progress));
    const outcome = await s().download();
    unsubscribe();
    expect(outcome).toEqual({ ok: true, path: '/home/ada/Downloads/install-tl-unx.tar.gz' });
    expect(host.callsOf('environment_download')[0].args).toEqual({
      url: MIRRORS[1].texliveInstallerUrl,
      destPath: '/home/ada/Downloads/install-tl-unx.tar.gz',
      expectedBytes: 6442450944,
    });
    expect(seen.filter(Boolean).map((p) => p!.stage)).toEqual(['download', 'done']);
    expect(s()).toMatchObject({ downloading: false, progress: null, downloadedPath: '/home/ada/Downloads/install-tl-unx.tar.gz' });
    // Events after the answer no longer move the bar.
    host.emit(DOWNLOAD_PROGRESS, { url: 'u', received: 1, total: 2, stage: 'download' });
    expect(s().progress).toBeNull();
  });

  it('a failure gives the host text, clears the flag and shows no path', async () => {
    serveReport(() => texMissing(), {
      environment_download: () => {
        throw 'download failed: HTTP 404';
      },
    });
    await s().check();
    expect(await s().download()).toEqual({ ok: false, error: 'download failed: HTTP 404' });
    expect(s()).toMatchObject({ downloading: false, progress: null, downloadedPath: null });
  });

  it('showing the file in the file manager answers the host\'s reason when it cannot', async () => {
    const path = '/home/ada/Downloads/install-tl-unx.tar.gz';
    expect(await s().reveal(path)).toBeNull();
    expect(host.callsOf('environment_reveal')[0].args).toEqual({ path });
    host.failNext('environment_reveal', 'cannot open file manager: The name org.freedesktop.FileManager1 was not provided');
    expect(await s().reveal(path)).toBe('cannot open file manager: The name org.freedesktop.FileManager1 was not provided');
  });

  it('does nothing without a report, without an address, or while one runs', async () => {
    expect(await s().download()).toBeNull();
    serveReport(() => ({ ...texMissing(), mirrors: [] }));
    await s().check();
    expect(await s().download()).toBeNull();

    let finish: (value: unknown) => void = () => undefined;
    serveReport(() => texMissing(), { environment_download: () => new Promise((resolve) => (finish = resolve)) });
    await s().check();
    const first = s().download();
    await new Promise((r) => setTimeout(r, 0));
    expect(s().downloading).toBe(true);
    expect(await s().download()).toBeNull();
    finish({ path: '/home/ada/Downloads/install-tl-unx.tar.gz', bytes: 3 });
    expect(await first).toMatchObject({ ok: true });
    expect(host.callsOf('environment_download')).toHaveLength(1);
  });
});

describe('status texts', () => {
  it.each([
    [true, 'ready', 'env.active'],
    [true, 'checking', 'env.active'],
    [false, 'not-installed', 'sidebar.notInstalled'],
    [false, 'ready', 'env.noVenv'],
    [false, 'checking', null],
    [false, 'error', null],
  ] as const)('the Python row with venv %s and uv %s says %s', (venv, status, text) => {
    expect(pythonRowText(venv, status)).toBe(text);
  });

  it.each([
    [{ status: 'checking', version: null, binary: null, error: null }, false, { key: 'env.checking' }, null, null],
    [{ status: 'ready', version: 'codex-cli 0.50.0', binary: '/home/a/.local/bin/codex', error: null }, true, { text: 'codex-cli 0.50.0' }, '/home/a/.local/bin/codex', null],
    [{ status: 'ready', version: null, binary: null, error: null }, true, { key: 'env.installed' }, null, null],
    // Signed in or not is the agent's own answer, whatever ~/.codex holds.
    [{ status: 'not-authenticated', version: '0.50.0', binary: '/b/codex', error: null }, true, { key: 'env.codexNotSignedIn' }, '/b/codex', 'sign-in'],
    [{ status: 'error', version: null, binary: null, error: 'Codex CLI not found' }, false, { key: 'env.codexNotFound' }, 'Codex CLI not found', 'setup'],
  ] as const)('the agent row of %j: ready %s, %j, hint %s, action %s', (agent, ready, detail, hint, action) => {
    expect(agentRow(agent)).toEqual({ ready, detail, hint, action });
  });

  it('the provider entry reads Ready only while the agent is ready', () => {
    expect(['checking', 'ready', 'not-authenticated', 'error'].map((s) => providerDetailKey(s as 'ready'))).toEqual([
      'picker.setup',
      'picker.ready',
      'picker.setup',
      'picker.setup',
    ]);
  });

  it.each([
    ['texlive', 'TeX Live'],
    [null, 'TeX'],
    ['miktex', 'miktex'],
  ])('the distribution %s is named %s', (dist, name) => expect(distributionName(dist)).toBe(name));
});
