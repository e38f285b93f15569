// The fake host's skills commands beyond the contract table: the installer's
// log as the dialog reads it, and the rules shared with the host.
import { describe, expect, it } from 'vitest';
import { INSTALL_LOG_EVENT, installProgress } from '@/skills/skills';
import { createFakeHost } from './fakeHost';
import { parseSkillText, sanitizeSkillFolderName } from './fakeSkills';

describe('the fake host skills commands', () => {
  it('logs an install line by line, through every step the progress bar knows', async () => {
    const host = createFakeHost({ skills: { repository: { 'skills/stats/SKILL.md': '# Statistics\n' } } });
    const lines: string[] = [];
    host.listen(INSTALL_LOG_EVENT, (line) => lines.push(line as string));
    const result = await host.invoke('install_scientific_skills_global', {});
    expect(result).toEqual({
      success: true,
      skills_installed: 1,
      target_dir: '/home/ada/.agents/skills',
      message: 'Successfully installed 1 skills to /home/ada/.agents/skills',
    });
    expect(lines.slice(-2)).toEqual(['Copied 1 skills', 'Cleanup complete']);
    expect(lines.map((_, n) => installProgress(lines.slice(0, n + 1), false))).toEqual([0, 5, 10, 20, 20, 20, 20, 60, 60, 70, 90, 95]);
  });

  it('fails an install from a repository without skills, and leaves the folder alone', async () => {
    const host = createFakeHost({ skills: { repository: { 'README.md': '# Nothing here\n' } } });
    await expect(host.invoke('install_scientific_skills_global', {})).rejects.toBe('No skills found in downloaded repository');
    await expect(host.invoke('check_skills_installed', { projectPath: null })).resolves.toEqual({
      installed: false,
      skill_count: 0,
      location: '/home/ada/.agents/skills',
    });
  });

  it('imports nothing when one skill of the folder has a name that sanitises to nothing', async () => {
    const host = createFakeHost({
      disk: { '/src/good/SKILL.md': '# Good\n', '/src/.../SKILL.md': '# Dots\n' },
    });
    await expect(host.invoke('import_skill_from_folder', { sourcePath: '/src' })).rejects.toBe(
      'Selected skill folder has an invalid name',
    );
    await expect(host.invoke('list_installed_skills', {})).resolves.toEqual([]);
  });

  it.each([
    ['Gene Tools.x', 'gene-tools-x'],
    ['Data  Tools', 'data--tools'],
    ['--Über--', 'ber'],
    ['...', ''],
  ])('sanitises %j to %j', (name, folder) => {
    expect(sanitizeSkillFolderName(name)).toBe(folder);
  });

  it('reads the title, the first paragraph cut to 200 characters and the domain', () => {
    const long = 'é'.repeat(250);
    expect(parseSkillText('protein-design', `intro\r\n# # Methods \r\n\r\n${long}\r\nmore\r\n\r\nrest`)).toEqual({
      id: 'protein-design',
      name: 'Methods',
      domain: 'protein',
      description: 'é'.repeat(200),
      folder: 'protein-design',
    });
    expect(parseSkillText('stats', '# Title\n## Usage\n').description).toBe('');
  });
});
