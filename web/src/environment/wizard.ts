// The environment wizard's pure logic: which installer a mirror offers for
// this computer, the agent's install command, sizes and percentages, the
// selected mirror and when the wizard opens by itself.
import type { DownloadProgress, EnvironmentIssue, EnvironmentReport, Mirror } from '@/api/types';
import { joinPath } from '@/lib/shell';

export const WIZARD_STEPS = ['overview', 'tex', 'codex', 'llm', 'done'] as const;
export type WizardStep = (typeof WIZARD_STEPS)[number];
export const LAST_STEP = WIZARD_STEPS.length - 1;

export const DEFAULT_MIRROR_ID = 'tuna';
export const OFFICIAL_NODE_DIST = 'https://nodejs.org/dist/';

/**
 * TeX Live from Debian's own packages: what the LaTeX step offers first on
 * Linux, before the network installer (the engines, the fonts and packages the
 * usual documents load, and the bibliography tools).
 */
export const DEBIAN_TEX_PACKAGES = [
  'texlive-latex-recommended',
  'texlive-latex-extra',
  'texlive-fonts-recommended',
  'texlive-xetex',
  'texlive-luatex',
  'texlive-bibtex-extra',
  'biber',
  'cm-super',
  'texlive-plain-generic',
];
export const DEBIAN_TEX_COMMAND = `sudo apt install ${DEBIAN_TEX_PACKAGES.join(' ')}`;
/** The T1 fonts alone, for a TeX installed without them. */
export const CM_SUPER_COMMAND = 'sudo apt install cm-super';
export const TEXLIVE_INSTALL_COMMAND = 'tar -xzf install-tl-unx.tar.gz && cd install-tl-* && sudo ./install-tl';

export type InstallerNote = 'mactex' | 'texlive' | 'miktex';

export interface InstallerChoice {
  /** The address to download, or none. */
  url: string | null;
  /** The file name to save it under. */
  fileName: string;
  /** A command to show with a copy button, or none. */
  command: string | null;
  note: InstallerNote;
  /** Linux: the distribution's packages, offered before the download. */
  packageCommand: string | null;
}

/** The mirror with that id, else the first; none without mirrors. */
export function selectedMirror(mirrors: readonly Mirror[], mirrorId: string): Mirror | null {
  return mirrors.find((m) => m.id === mirrorId) ?? mirrors[0] ?? null;
}

export function chooseInstaller(platform: string, mirrorId: string, mirrors: readonly Mirror[]): InstallerChoice | null {
  const mirror = selectedMirror(mirrors, mirrorId);
  if (!mirror) return null;
  if (platform === 'macos' && mirror.mactexUrl) {
    return { url: mirror.mactexUrl, fileName: 'MacTeX.pkg', command: null, note: 'mactex', packageCommand: null };
  }
  if (platform === 'windows' && mirror.miktexUrl) {
    return { url: null, fileName: '', command: mirror.miktexUrl, note: 'miktex', packageCommand: null };
  }
  if (platform === 'linux' && mirror.texliveInstallerUrl) {
    return {
      url: mirror.texliveInstallerUrl,
      fileName: 'install-tl-unx.tar.gz',
      command: TEXLIVE_INSTALL_COMMAND,
      note: 'texlive',
      packageCommand: DEBIAN_TEX_COMMAND,
    };
  }
  return null;
}

export { npmInstallCommand } from './agentInstall';

export function nodeDistUrl(mirror: Mirror | null): string {
  return mirror?.nodeDistUrl || OFFICIAL_NODE_DIST;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** 500 B, 1 KB, 1.5 KB, 10 KB, 8 GB. */
export function formatByteSize(bytes: number | null | undefined): string {
  if (!bytes || bytes <= 0) return '0 B';
  const exponent = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = bytes / 1024 ** exponent;
  const unit = UNITS[exponent];
  const text = value >= 10 || unit === 'B' ? String(Math.round(value)) : value.toFixed(1).replace(/\.0$/, '');
  return `${text} ${unit}`;
}

/** The rounded percentage, at most 100; none while the total is unknown. */
export function downloadPercentage(progress: DownloadProgress | null): number | null {
  if (!progress || !progress.total || progress.total <= 0) return null;
  return Math.min(100, Math.round((progress.received / progress.total) * 100));
}

/** The step an opening shows: the start step, at most the last. */
export function openingStep(startStep: number): number {
  return Math.max(0, Math.min(Math.floor(startStep), LAST_STEP));
}

/** The mirror id to keep after a new report: the same if it still exists, else the first's. */
export function mirrorAfterReport(report: EnvironmentReport, selectedId: string): string {
  if (report.mirrors.some((m) => m.id === selectedId)) return selectedId;
  return report.mirrors[0]?.id ?? selectedId;
}

/** What can open the wizard by itself at start: a missing TeX or a missing agent. */
const STARTUP_ISSUES: readonly EnvironmentIssue[] = ['texMissing', 'codexMissing'];

/**
 * At start the wizard opens by itself for a missing TeX or agent, and only
 * when that is new since the wizard was last closed (`seen`: what it found
 * then; null when it never was), so a choice to go on without it holds.
 */
export function opensAtStartup(issues: readonly EnvironmentIssue[], seen: readonly string[] | null = null): boolean {
  return issues.some((i) => STARTUP_ISSUES.includes(i) && !(seen ?? []).includes(i));
}

/** What stays "seen" after a check: an issue that went away opens the wizard again when it comes back. */
export function seenAfterCheck(issues: readonly EnvironmentIssue[], seen: readonly string[] | null): string[] | null {
  return seen === null ? null : seen.filter((i) => (issues as readonly string[]).includes(i));
}

/** What `environment_download` is given for the chosen installer. */
export function downloadRequest(report: EnvironmentReport, choice: InstallerChoice) {
  if (!choice.url) return null;
  return {
    url: choice.url,
    destPath: joinPath(report.os.downloadsDir, choice.fileName),
    expectedBytes: report.texRequiredBytes > 0 ? report.texRequiredBytes : null,
  };
}
