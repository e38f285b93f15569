// The skills commands of the fake host: skills folders on the fake disk, read
// by the host's rules (core/skills/skill_folders.cpp, manage.cpp,
// installer.cpp) with the same texts, and an outside skills repository held
// in memory in place of the code host.
import type { CommandName, CommandResult } from '@/api/commands';
import { INSTALL_LOG_EVENT, type InstallResult, type SkillCategory, type SkillInfo, type SkillsStatus } from '@/skills/skills';
import catalogue from './skillCatalogue.json';

/** What the skills commands need of the fake disk. */
export interface SkillsDisk {
  /** The bytes of a file, or undefined when there is no file there. */
  read(path: string): Uint8Array | undefined;
  isFolder(path: string): boolean;
  /** Every file path, and every folder made on purpose. */
  files(): Iterable<string>;
  folders(): Iterable<string>;
  put(path: string, bytes: Uint8Array): void;
  makeFolder(path: string): void;
  /** Removes a file or a folder with everything in it. */
  remove(path: string): void;
  emit(event: string, payload: unknown): void;
}

export interface FakeSkillsOptions {
  /** The home folder, whose `.agents/skills` is the global skills folder. */
  home: string;
  /** The raw-file host of the repositories, as in "skills-settings.json". */
  rawHost: string;
  owner: string;
  /** The outside skills repository: path inside it → text. */
  repository: Record<string, string>;
}

export const DEFAULT_SKILLS_OPTIONS: FakeSkillsOptions = {
  home: '/home/ada',
  rawHost: 'https://raw.githubusercontent.com',
  owner: 'K-Dense-AI',
  repository: {},
};

// The host's texts.
const NOT_PLAIN_NAME = 'Skill folder must be a single folder name';
const NOT_A_FOLDER = 'Selected path is not a folder';
const NO_SKILLS_IN_FOLDER = 'Selected folder does not contain any agent skills. A skill must contain SKILL.md.';
const INVALID_NAME = 'Selected skill folder has an invalid name';
const UNREADABLE_IN_PLACE = 'Selected skill folder has an unreadable SKILL.md';
const UNREADABLE_IMPORTED = 'Imported skill has an unreadable SKILL.md';
const EMPTY_SKILL_FOLDER = 'Skill folder cannot be empty';
const NO_GLOBAL_SKILLS_DIR = 'No global skills directory found';
const INVALID_UTF8 = 'stream did not contain valid UTF-8';
const DESCRIPTION_SCALARS = 200;

type SkillsCommand =
  | 'get_skill_categories'
  | 'check_skills_installed'
  | 'list_installed_skills'
  | 'get_skill_content'
  | 'import_skill_from_folder'
  | 'delete_installed_skill'
  | 'uninstall_scientific_skills'
  | 'install_scientific_skills_global';

export type SkillsHandlers = { [N in SkillsCommand & CommandName]: (a: Record<string, unknown>) => CommandResult<N> };

const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const join = (folder: string, name: string) => `${folder === '/' ? '' : folder}/${name}`;
// Every byte but the unreserved ones escaped, as the host builds addresses.
const percentEncode = (text: string) =>
  Array.from(new TextEncoder().encode(text), (b) =>
    /[A-Za-z0-9._~-]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, '0')}`,
  ).join('');
const byBytes = (a: string, b: string) => Buffer.compare(Buffer.from(a), Buffer.from(b));
const byComponents = (a: string, b: string) => {
  const x = a.split('/');
  const y = b.split('/');
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const order = byBytes(x[i]!, y[i]!);
    if (order !== 0) return order;
  }
  return x.length - y.length;
};

function decodeUtf8(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** An arbitrary folder name as an installable one (may be empty). */
export function sanitizeSkillFolderName(name: string): string {
  const mapped = Array.from(name, (c) => (/[A-Z]/.test(c) ? c.toLowerCase() : /[a-z0-9_-]/.test(c) ? c : '-')).join('');
  return mapped.replace(/^-+|-+$/g, '');
}

/** A SKILL.md's text read into the record of the skill in `folder`. */
export function parseSkillText(folder: string, text: string): SkillInfo {
  const info: SkillInfo = { id: folder, name: folder, domain: folder.split('-')[0]!, description: '', folder };
  const lines = text.split('\n').map((line) => line.replace(/\r$/, ''));
  if (text.endsWith('\n')) lines.pop();
  const title = lines.findIndex((line) => line.startsWith('# '));
  if (title < 0) return info;
  let heading = lines[title]!;
  while (heading.startsWith('# ')) heading = heading.slice(2);
  info.name = heading.trim();
  const blank = (line: string) => line.trim() === '';
  let at = title + 1;
  while (at < lines.length && blank(lines[at]!)) at++;
  const paragraph: string[] = [];
  for (; at < lines.length && !blank(lines[at]!) && !lines[at]!.startsWith('#'); at++) paragraph.push(lines[at]!);
  info.description = Array.from(paragraph.join(' ')).slice(0, DESCRIPTION_SCALARS).join('');
  return info;
}

export function createFakeSkills(disk: SkillsDisk, options: FakeSkillsOptions): SkillsHandlers {
  const globalDir = `${options.home}/.agents/skills`;
  const skillsDir = (projectPath: unknown) =>
    typeof projectPath === 'string' ? `${projectPath}/.agents/skills` : globalDir;
  const isFile = (path: string) => disk.read(path) !== undefined;
  const exists = (path: string) => isFile(path) || disk.isFolder(path);

  /** Names directly inside a folder, files and folders, in byte order. */
  const children = (dir: string) => {
    const prefix = `${dir}/`;
    const names = new Set<string>();
    for (const path of [...disk.files(), ...disk.folders()]) {
      if (path.startsWith(prefix)) names.add(path.slice(prefix.length).split('/')[0]!);
    }
    return [...names].sort(byBytes);
  };
  const findSkillMd = (dir: string): string | undefined => {
    for (const name of ['SKILL.md', 'skill.md']) if (isFile(join(dir, name))) return join(dir, name);
    return children(dir)
      .filter((name) => name.toLowerCase() === 'skill.md' && isFile(join(dir, name)))
      .map((name) => join(dir, name))[0];
  };
  const collectSkillDirs = (dir: string, out: string[] = []): string[] => {
    if (findSkillMd(dir)) {
      out.push(dir);
      return out;
    }
    for (const name of children(dir)) if (disk.isFolder(join(dir, name))) collectSkillDirs(join(dir, name), out);
    return out;
  };
  /** The record of a skill folder whose copy would be called `folder`. */
  const parseSkillMd = (dir: string, folder = baseName(dir)): SkillInfo | null => {
    const file = findSkillMd(dir);
    const text = file === undefined ? null : decodeUtf8(disk.read(file)!);
    return text === null ? null : parseSkillText(folder, text);
  };
  const listSkills = (dir: string) =>
    collectSkillDirs(dir)
      .sort(byComponents)
      .map((skill) => parseSkillMd(skill))
      .filter((info): info is SkillInfo => info !== null)
      .sort((a, b) => byBytes(a.name, b.name));
  const copyFolder = (from: string, to: string) => {
    disk.remove(to);
    disk.makeFolder(to);
    for (const path of [...disk.files()]) if (path.startsWith(`${from}/`)) disk.put(to + path.slice(from.length), disk.read(path)!);
    for (const path of [...disk.folders()]) if (path.startsWith(`${from}/`)) disk.makeFolder(to + path.slice(from.length));
  };

  /** The repository's SKILL.md as the raw-file host serves it, or the attempt's error. */
  const fetchRemote = (folder: string) => {
    const current = `${options.rawHost}/${options.owner}/scientific-agent-skills/main/skills`;
    const legacy = `${options.rawHost}/${options.owner}/claude-scientific-skills/main/scientific-skills`;
    let last = '';
    for (const base of [current, legacy]) {
      for (const file of ['SKILL.md', 'skill.md']) {
        const url = `${base}/${percentEncode(folder)}/${file}`;
        const text = base === current ? options.repository[`skills/${folder}/${file}`] : undefined;
        if (text !== undefined) return text;
        last = `${url}: HTTP 404 Not Found`;
      }
    }
    throw `Skill '${folder}' not found. Last error: ${last}`;
  };

  const install = (): InstallResult => {
    const log = (line: string) => disk.emit(INSTALL_LOG_EVENT, line);
    for (const line of [
      `Target directory: ${globalDir}`,
      'Checking directory permissions...',
      'Directory permissions OK',
      'Downloading skills...',
      'Using system proxy settings when available',
      'Download attempt 1/3 (GitHub archive)',
      'Downloading from GitHub archive...',
      'Download progress 100%',
      'Download complete',
      'Copying skills...',
    ]) {
      log(line);
    }
    // The repository's folders of skills: the first of these that holds any.
    const paths = Object.keys(options.repository);
    const skillFolders = (prefix: string) => {
      const found = new Set<string>();
      for (const path of paths) {
        if (!path.startsWith(prefix) || !/^skill\.md$/i.test(baseName(path))) continue;
        const folder = path.slice(0, path.lastIndexOf('/'));
        if (folder.length > prefix.length) found.add(folder);
      }
      // Nested skills belong to the outer one; one folder per name.
      const outer = [...found].filter((f) => ![...found].some((g) => f.startsWith(`${g}/`))).sort(byComponents);
      return outer.filter((f, i) => outer.findIndex((g) => baseName(g) === baseName(f)) === i);
    };
    const folders = ['skills/', 'scientific-skills/'].map(skillFolders).find((found) => found.length > 0) ?? [];
    if (folders.length === 0) {
      log('Copy failed: No skills found in downloaded repository');
      log('Cleanup complete');
      throw 'No skills found in downloaded repository';
    }
    disk.makeFolder(globalDir);
    for (const folder of folders) {
      const target = join(globalDir, baseName(folder));
      disk.remove(target);
      disk.makeFolder(target);
      for (const path of paths) {
        if (path.startsWith(`${folder}/`)) disk.put(target + path.slice(folder.length), new TextEncoder().encode(options.repository[path]));
      }
    }
    log(`Copied ${folders.length} skills`);
    log('Cleanup complete');
    return {
      success: true,
      skills_installed: folders.length,
      target_dir: globalDir,
      message: `Successfully installed ${folders.length} skills to ${globalDir}`,
    };
  };

  return {
    get_skill_categories: () => structuredClone(catalogue) as SkillCategory[],
    check_skills_installed: (a): SkillsStatus => {
      const dir = skillsDir(a.projectPath);
      const count = exists(dir) ? collectSkillDirs(dir).length : 0;
      return { installed: count > 0, skill_count: count, location: dir };
    },
    list_installed_skills: (a) => (exists(skillsDir(a.projectPath)) ? listSkills(skillsDir(a.projectPath)) : []),
    get_skill_content: (a) => {
      const folder = String(a.skillFolder);
      if (!folder || folder === '.' || folder === '..' || /[/\0]/.test(folder)) throw NOT_PLAIN_NAME;
      const dirs = typeof a.projectPath === 'string' ? [skillsDir(a.projectPath), globalDir] : [globalDir];
      for (const dir of dirs) {
        const file =
          findSkillMd(join(dir, folder)) ??
          collectSkillDirs(dir)
            .filter((skill) => baseName(skill) === folder)
            .map(findSkillMd)[0];
        if (file === undefined) continue;
        const text = decodeUtf8(disk.read(file)!);
        if (text === null) throw `Failed to read SKILL.md: ${INVALID_UTF8}`;
        return text;
      }
      return fetchRemote(folder);
    },
    import_skill_from_folder: (a) => {
      const source = String(a.sourcePath).replace(/(.)\/+$/, '$1');
      if (!disk.isFolder(source)) throw NOT_A_FOLDER;
      const dirs = collectSkillDirs(source).sort(byComponents);
      if (dirs.length === 0) throw NO_SKILLS_IN_FOLDER;
      disk.makeFolder(globalDir);
      // Every skill is checked before any is written, as the host stages them.
      const records: SkillInfo[] = [];
      const copies: Array<{ from: string; to: string }> = [];
      for (const dir of dirs) {
        const name = sanitizeSkillFolderName(baseName(dir));
        if (!name) throw INVALID_NAME;
        const destination = join(globalDir, name);
        if (destination === dir) {
          const info = parseSkillMd(dir);
          if (!info) throw UNREADABLE_IN_PLACE;
          records.push(info);
          continue;
        }
        const info = parseSkillMd(dir, name);
        if (!info) throw UNREADABLE_IMPORTED;
        records.push(info);
        copies.push({ from: dir, to: destination });
      }
      for (const { from, to } of copies) copyFolder(from, to);
      return records;
    },
    delete_installed_skill: (a) => {
      const folder = String(a.skillFolder);
      if (folder.trim() === '') throw EMPTY_SKILL_FOLDER;
      if (!exists(globalDir)) throw NO_GLOBAL_SKILLS_DIR;
      const skill = collectSkillDirs(globalDir).find((dir) => baseName(dir) === folder);
      if (skill === undefined) throw `Skill '${folder}' is not installed`;
      disk.remove(skill);
      return null;
    },
    uninstall_scientific_skills: (a) => {
      disk.remove(skillsDir(a.projectPath));
      return null;
    },
    install_scientific_skills_global: install,
  };
}
