import { describe, expect, it } from 'vitest';
import type { DownloadProgress, EnvironmentReport } from '@/api/types';
import { fakeReport, MIRRORS } from '@/test/fakeEnvironment';
import {
  chooseInstaller,
  DEBIAN_TEX_COMMAND,
  downloadPercentage,
  downloadRequest,
  formatByteSize,
  mirrorAfterReport,
  npmInstallCommand,
  openingStep,
  opensAtStartup,
  seenAfterCheck,
  nodeDistUrl,
  TEXLIVE_INSTALL_COMMAND,
} from './wizard';
import { createEnvironmentWizardStore } from './wizardStore';

describe('chooseInstaller', () => {
  it('on Linux offers Debian packages first, then the TeX Live network installer of the mirror', () => {
    expect(chooseInstaller('linux', 'ustc', MIRRORS)).toEqual({
      url: 'https://mirrors.ustc.edu.cn/CTAN/systems/texlive/tlnet/install-tl-unx.tar.gz',
      fileName: 'install-tl-unx.tar.gz',
      command: TEXLIVE_INSTALL_COMMAND,
      note: 'texlive',
      packageCommand: DEBIAN_TEX_COMMAND,
    });
    expect(DEBIAN_TEX_COMMAND).toMatch(/^sudo apt install texlive-/);
  });

  it.each([
    ['macos', 'official', { url: MIRRORS[2].mactexUrl, fileName: 'MacTeX.pkg', note: 'mactex', command: null }],
    ['windows', 'tuna', { url: null, fileName: '', note: 'miktex', command: MIRRORS[0].miktexUrl }],
    // An unknown id falls back to the first mirror.
    ['linux', 'gone', { url: MIRRORS[0].texliveInstallerUrl, note: 'texlive' }],
  ])('%s with mirror %s', (platform, id, expected) => {
    expect(chooseInstaller(platform, id, MIRRORS)).toMatchObject(expected);
  });

  it('gives nothing without mirrors, for other systems, or when the mirror lacks the address', () => {
    expect(chooseInstaller('linux', 'tuna', [])).toBeNull();
    expect(chooseInstaller('freebsd', 'tuna', MIRRORS)).toBeNull();
    expect(chooseInstaller('linux', 'tuna', [{ ...MIRRORS[0], texliveInstallerUrl: null }])).toBeNull();
  });
});

describe('texts and figures', () => {
  it.each([
    [0, '0 B'],
    [500, '500 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [8 * 1024 ** 3, '8 GB'],
    [6442450944, '6 GB'],
    [3.5 * 1024 ** 3, '3.5 GB'],
    [1024 ** 5 * 3, '3072 TB'],
  ])('formatByteSize(%s) is %s', (bytes, text) => expect(formatByteSize(bytes)).toBe(text));

  it('the agent install command leaves the registry to npm, whatever the mirror', () => {
    // The mirror list may name an npm registry; the command still uses the user's own.
    expect(MIRRORS[0].npmRegistry).toBeTruthy();
    expect(npmInstallCommand()).toBe('npm install -g --prefix ~/.local @openai/codex@0.177.3');
    expect(nodeDistUrl({ ...MIRRORS[0], nodeDistUrl: null })).toBe('https://nodejs.org/dist/');
  });

  it.each<[DownloadProgress | null, number | null]>([
    [null, null],
    [{ url: 'u', received: 10, total: 0, stage: 'download' }, null],
    [{ url: 'u', received: 1, total: 3, stage: 'download' }, 33],
    [{ url: 'u', received: 2, total: 3, stage: 'download' }, 67],
    [{ url: 'u', received: 5, total: 3, stage: 'done' }, 100],
  ])('percentage of %j is %s', (progress, percent) => expect(downloadPercentage(progress)).toBe(percent));
});

describe('the wizard', () => {
  const missingTex = (): EnvironmentReport => ({
    ...fakeReport(null),
    tex: { installed: false, distribution: null, engines: [], version: null, binDir: null, cmSuper: null },
    texRequiredBytes: 6442450944,
    issues: ['texMissing'],
  });

  it('opens by itself only when TeX or the agent is missing', () => {
    expect(opensAtStartup(['texMissing'])).toBe(true);
    expect(opensAtStartup(['nodeMissing', 'codexMissing'])).toBe(true);
    expect(opensAtStartup(['loggedOut', 'nodeMissing', 'diskLow'])).toBe(false);
    expect(opensAtStartup([])).toBe(false);
    // After the wizard was closed with the agent missing, only a new absence counts.
    expect(opensAtStartup(['codexMissing'], ['codexMissing'])).toBe(false);
    expect(opensAtStartup(['codexMissing', 'texMissing'], ['codexMissing'])).toBe(true);
    expect(seenAfterCheck(['codexMissing'], ['codexMissing', 'texMissing'])).toEqual(['codexMissing']);
    expect(seenAfterCheck(['codexMissing'], null)).toBeNull();
  });

  it('keeps the selected mirror while the report has it', () => {
    const report = fakeReport(null);
    expect(mirrorAfterReport(report, 'ustc')).toBe('ustc');
    expect(mirrorAfterReport(report, 'gone')).toBe('tuna');
    expect(mirrorAfterReport({ ...report, mirrors: [] }, 'gone')).toBe('gone');
  });

  it('downloads into the downloads folder, expecting the size TeX needs', () => {
    const report = missingTex();
    const choice = chooseInstaller(report.os.platform, 'tuna', report.mirrors)!;
    expect(downloadRequest(report, choice)).toEqual({
      url: MIRRORS[0].texliveInstallerUrl,
      destPath: '/home/ada/Downloads/install-tl-unx.tar.gz',
      expectedBytes: 6442450944,
    });
    expect(downloadRequest(fakeReport(null), choice)?.expectedBytes).toBeNull();
    expect(downloadRequest(report, { ...choice, url: null })).toBeNull();
  });

  it('opens at a step, never past the last, and forgets it on close', () => {
    const store = createEnvironmentWizardStore();
    store.getState().openWizard(1);
    expect(store.getState()).toMatchObject({ open: true, startStep: 1 });
    expect(openingStep(store.getState().startStep)).toBe(1);
    expect(openingStep(7)).toBe(4);
    store.getState().close();
    expect(store.getState()).toMatchObject({ open: false, startStep: 0 });
    store.getState().requestProviderSettings();
    expect(store.getState().providerRequested).toBe(true);
    store.getState().clearProviderRequest();
    expect(store.getState().providerRequested).toBe(false);
  });
});
