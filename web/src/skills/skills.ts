/**
 * The skills dialog's data and its pure rules: the records the host's skills
 * commands answer, the categories the dialog shows (the catalogue plus the
 * installed skills it does not know), and the install view's progress, read
 * from the installer's log lines ("skills-install-log").
 */

/** One catalogue entry (`get_skill_categories`). */
export interface SkillEntry {
  name: string;
  folder: string;
}

/** One catalogue category (`get_skill_categories`). */
export interface SkillCategory {
  id: string;
  name: string;
  icon: string;
  skill_count: number;
  skills: SkillEntry[];
}

/** One installed skill (`list_installed_skills`, `import_skill_from_folder`). */
export interface SkillInfo {
  id: string;
  name: string;
  domain: string;
  description: string;
  folder: string;
}

/** `check_skills_installed`. */
export interface SkillsStatus {
  installed: boolean;
  skill_count: number;
  location: string;
}

/** `install_scientific_skills_global`. */
export interface InstallResult {
  success: boolean;
  skills_installed: number;
  target_dir: string;
  message: string;
}

/** The installer's running log: one line of text a payload. */
export const INSTALL_LOG_EVENT = 'skills-install-log';
export type InstallLogPayload = string;

export const IMPORTED_CATEGORY_ID = 'imported';
export const PREPARING_LINE = 'Preparing installer...';
export const WAITING_LINE = 'Waiting for the installer command to start...';

/** The catalogue, then (when there are any) the installed skills it does not know. */
export function shownCategories(catalogue: readonly SkillCategory[], installed: readonly SkillInfo[], importedName: string): SkillCategory[] {
  const known = new Set(catalogue.flatMap((c) => c.skills.map((s) => s.folder)));
  const imported = installed.filter((s) => !known.has(s.folder));
  if (imported.length === 0) return [...catalogue];
  return [
    ...catalogue,
    {
      id: IMPORTED_CATEGORY_ID,
      name: importedName,
      icon: 'settings',
      skill_count: imported.length,
      skills: imported.map((s) => ({ name: s.name, folder: s.folder })),
    },
  ];
}

/** The number the dialog's header counts: every entry of every shown category. */
export function totalSkills(categories: readonly SkillCategory[]): number {
  return categories.reduce((sum, c) => sum + c.skill_count, 0);
}

/** The selected category, else the first one, else none. */
export function shownCategory(categories: readonly SkillCategory[], selectedId: string | null): SkillCategory | null {
  return categories.find((c) => c.id === selectedId) ?? categories[0] ?? null;
}

/** Log lines in arrival order; a line equal to the one before it is dropped. */
export function appendLogLine(lines: readonly string[], line: string): string[] {
  return lines.length > 0 && lines[lines.length - 1] === line ? [...lines] : [...lines, line];
}

/** Whether the install view should add WAITING_LINE: nothing but the preparing line so far. */
export function needsWaitingLine(lines: readonly string[], logArrived: boolean): boolean {
  return !logArrived && lines.every((line) => line.startsWith('Preparing installer'));
}

const MARKERS: ReadonlyArray<readonly [string, number]> = [
  ['preparing installer', 0],
  ['checking directory permissions...', 5],
  ['directory permissions ok', 10],
  ['downloading skills', 20],
  ['download complete', 60],
  ['copying skills', 70],
  ['copied', 90],
  ['cleanup complete', 95],
];

/** The progress one log line stands for, or null when it says nothing about it. */
export function lineProgress(line: string): number | null {
  const percent = /^download progress\s+(\d+)%/i.exec(line);
  if (percent) return Math.round(20 + 0.4 * Math.min(100, Math.max(0, Number(percent[1]))));
  const mebibytes = /^downloaded\s+(\d+)\s+mib/i.exec(line);
  if (mebibytes) return Math.min(55, 20 + Number(mebibytes[1]));
  const lower = line.toLowerCase();
  for (const [marker, value] of MARKERS) if (lower.includes(marker)) return value;
  return null;
}

/** The install bar: 100 once complete, else the highest value any line reached. */
export function installProgress(lines: readonly string[], complete: boolean): number {
  if (complete) return 100;
  return lines.reduce((best, line) => Math.max(best, lineProgress(line) ?? 0), 0);
}

export type InstallStatus = { kind: 'done' } | { kind: 'error' } | { kind: 'starting' } | { kind: 'line'; text: string };

/** What the status line beside the bar says. */
export function installStatus(lines: readonly string[], complete: boolean, failed: boolean): InstallStatus {
  if (complete) return { kind: 'done' };
  if (failed) return { kind: 'error' };
  const last = lines[lines.length - 1];
  return last === undefined ? { kind: 'starting' } : { kind: 'line', text: last };
}
