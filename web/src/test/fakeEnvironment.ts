// The fake host's environment: a complete Linux computer for the report,
// installer downloads that arrive in one chunk, and a `uv` that the fake
// installs on request. Texts and checks are the host's, in the host's order.
import type { DownloadResult, EnvironmentReport, Mirror, UvStatus, VenvInfo } from '@/api/types';

export const FAKE_HOME = '/home/ada';

/** The host's fixed mirror table. */
export const MIRRORS: Mirror[] = [
  {
    id: 'tuna',
    label: '清华大学 TUNA',
    region: 'cn',
    mactexUrl: 'https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/mac/mactex/MacTeX.pkg',
    texliveInstallerUrl: 'https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/texlive/tlnet/install-tl-unx.tar.gz',
    miktexUrl: 'https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/win32/miktex/setup/windows-x64/',
    npmRegistry: 'https://registry.npmmirror.com',
    nodeDistUrl: 'https://npmmirror.com/mirrors/node/',
  },
  {
    id: 'ustc',
    label: '中国科学技术大学 USTC',
    region: 'cn',
    mactexUrl: 'https://mirrors.ustc.edu.cn/CTAN/systems/mac/mactex/MacTeX.pkg',
    texliveInstallerUrl: 'https://mirrors.ustc.edu.cn/CTAN/systems/texlive/tlnet/install-tl-unx.tar.gz',
    miktexUrl: 'https://mirrors.ustc.edu.cn/CTAN/systems/win32/miktex/setup/windows-x64/',
    npmRegistry: 'https://registry.npmmirror.com',
    nodeDistUrl: 'https://npmmirror.com/mirrors/node/',
  },
  {
    id: 'official',
    label: 'CTAN / npm (official)',
    region: 'global',
    mactexUrl: 'https://ctan.org/tex-archive/systems/mac/mactex',
    texliveInstallerUrl: 'https://mirror.ctan.org/systems/texlive/tlnet/install-tl-unx.tar.gz',
    miktexUrl: 'https://miktex.org/download',
    npmRegistry: 'https://registry.npmjs.org',
    nodeDistUrl: 'https://nodejs.org/dist/',
  },
];

const GIB = 1024 ** 3;

/** A Debian computer with TeX Live, the agent signed in, Node.js and plenty of disk. */
export function fakeReport(baseDir: string | null): EnvironmentReport {
  return {
    os: {
      platform: 'linux',
      arch: 'x86_64',
      version: 'Debian GNU/Linux 12 (bookworm)',
      homeDir: FAKE_HOME,
      downloadsDir: `${FAKE_HOME}/Downloads`,
    },
    tex: {
      installed: true,
      distribution: 'texlive',
      engines: ['pdflatex', 'xelatex', 'lualatex'],
      version: 'pdfTeX 3.141592653-2.6-1.40.24 (TeX Live 2022/Debian)',
      binDir: '/usr/bin',
      cmSuper: true,
    },
    codex: {
      installed: true,
      path: `${FAKE_HOME}/.local/bin/codex`,
      version: 'codex-cli 0.1.0',
      loggedIn: true,
      configured: false,
      configPath: null,
      nodeVersion: 'v20.11.1',
      npmVersion: '10.2.4',
      npmRegistry: 'https://registry.npmjs.org/',
      nodePath: '/usr/bin/node',
      npmPath: '/usr/bin/npm',
    },
    disk: { path: baseDir || FAKE_HOME, freeBytes: 100 * GIB, totalBytes: 500 * GIB, requiredBytes: 0, sufficient: true },
    mirrors: MIRRORS.map((m) => ({ ...m })),
    texRequiredBytes: 0,
    codexRequiredBytes: 0,
    issues: [],
  };
}

export const ENVIRONMENT_TEXTS = {
  emptyUrl: 'download URL is empty',
  notAbsolute: 'download destination must be an absolute path: ',
  httpsOnly: 'download failed: only HTTPS addresses can be downloaded',
  negativeBytes: 'invalid args `expectedBytes` for command `environment_download`: expected a 64-bit unsigned integer',
  releaseNotHttps: 'The uv release address must begin with https://: ',
  missingPython: 'Project .venv is missing Python at ',
  failedToCreateVenv: 'Failed to create venv: ',
};

/** What the fake environment needs of the fake host. */
export interface EnvironmentDisk {
  put(path: string, bytes: Uint8Array): void;
  isFile(path: string): boolean;
  exists(path: string): boolean;
  emit(event: string, payload: unknown): void;
}

const FAKE_INSTALLER = new TextEncoder().encode('a fake installer, served in one chunk\n');
const UV_PATH = `${FAKE_HOME}/.local/bin/uv`;

export function createFakeEnvironment(disk: EnvironmentDisk) {
  let uvInstalled = false;
  const venvInfo = (root: string, created: boolean): VenvInfo => ({
    created,
    python_path: `${root}/.venv/bin/python`,
    venv_path: `${root}/.venv`,
  });

  return {
    report: (baseDir: string | null | undefined) => fakeReport(baseDir ?? null),

    download(url: string, destPath: string): DownloadResult {
      if (url.trim() === '') throw ENVIRONMENT_TEXTS.emptyUrl;
      if (!destPath.startsWith('/')) throw ENVIRONMENT_TEXTS.notAbsolute + destPath;
      if (!/^https:\/\//i.test(url)) throw ENVIRONMENT_TEXTS.httpsOnly;
      const bytes = FAKE_INSTALLER.length;
      disk.emit('environment-download-progress', { url, received: bytes, total: bytes, stage: 'download' });
      disk.put(destPath, FAKE_INSTALLER);
      disk.emit('environment-download-progress', { url, received: bytes, total: bytes, stage: 'done' });
      return { path: destPath, bytes };
    },

    uvStatus: (): UvStatus =>
      uvInstalled
        ? { installed: true, binary_path: UV_PATH, version: 'uv 0.9.0 (fake)' }
        : { installed: false, binary_path: null, version: null },

    /** Answers at once; the lines and the end follow as the host sends them. */
    installUv(releaseUrl: string | null | undefined): null {
      const given = (releaseUrl ?? '').trim();
      const url = given === '' ? 'https://github.com/astral-sh/uv/releases/latest/download' : given;
      if (!/^https:\/\//i.test(url)) throw ENVIRONMENT_TEXTS.releaseNotHttps + url;
      setTimeout(() => {
        uvInstalled = true;
        disk.put(UV_PATH, new TextEncoder().encode('#!/bin/sh\n'));
        disk.emit('uv-install-output', `Installed ${UV_PATH} and uvx`);
        disk.emit('uv-install-complete', true);
      }, 0);
      return null;
    },

    venvStatus: (root: string): VenvInfo | null => (disk.isFile(`${root}/.venv/bin/python`) ? venvInfo(root, false) : null),

    setupVenv(root: string): VenvInfo {
      const python = `${root}/.venv/bin/python`;
      if (disk.exists(`${root}/.venv`)) {
        if (!disk.isFile(`${root}/.venv/bin/pip`) && !disk.isFile(python)) throw ENVIRONMENT_TEXTS.missingPython + python;
        return venvInfo(root, false);
      }
      if (!uvInstalled) throw `${ENVIRONMENT_TEXTS.failedToCreateVenv}No such file or directory`;
      disk.put(python, new TextEncoder().encode('#!/bin/sh\n'));
      disk.put(`${root}/.venv/bin/pip`, new TextEncoder().encode('#!/bin/sh\n'));
      return venvInfo(root, true);
    },
  };
}
