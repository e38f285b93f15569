// Creating a project: what lands on disk for each kind of template, the
// refusals that write nothing, reference files and the first prompt.
import { describe, expect, it } from 'vitest';
import { projectAgentsGuide } from './agentsGuide';
import { builtinTemplate, emptyBibliography, starterSource } from './catalogue';
import { fromBuiltin, fromPrivate } from './gallery';
import { copyReferenceFiles, createProject, defaultProjectLocation, FOLDER_EXISTS, NameProblem, type CreationHost, type CreationRequest } from './createProject';

/** A disk of absolute paths; folders are the prefixes of files and the ones made. */
function fakeHost(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const folders = new Set<string>();
  const log: string[] = [];
  const host: CreationHost & { files: Map<string, string>; log: string[]; prompt: string | null } = {
    files,
    log,
    prompt: null,
    exists: async (p) => files.has(p) || folders.has(p) || [...files.keys()].some((f) => f.startsWith(`${p}/`)),
    mkdir: async (p) => void folders.add(p),
    writeTextFile: async (p, text) => void files.set(p, text),
    createFromPrivate: async (id, revision, destination) => {
      log.push(`private ${id} ${revision} ${destination}`);
      files.set(`${destination}/main.tex`, 'PRIVATE');
      files.set(`${destination}/figures/logo.png`, 'png');
    },
    listProject: async (root) => {
      const rel = [...files.keys()].filter((f) => f.startsWith(`${root}/`)).map((f) => f.slice(root.length + 1));
      const dirs = new Set(rel.flatMap((r) => r.split('/').slice(0, -1).map((_, i, a) => a.slice(0, i + 1).join('/'))));
      return { folders: [...dirs], files: rel };
    },
    importFile: async (root, source, target) => {
      files.set(`${root}/${target}`, `copy of ${source}`);
      return target;
    },
    startFirstPrompt(prompt) {
      host.prompt = prompt;
    },
    setLastProjectFolder: (f) => void log.push(`last ${f}`),
    addRecentProject: (p) => void log.push(`recent ${p}`),
    openProject: async (root, main) => void log.push(`open ${root} ${main ?? '-'}`),
  };
  return host;
}

const builtin = (id: string) => fromBuiltin(builtinTemplate(id)!);
const request = (over: Partial<CreationRequest>): CreationRequest => ({
  template: builtin('paper-standard'),
  name: ' my-paper ',
  location: '/home/u/Documents/Lumora',
  description: '',
  referenceFiles: [],
  origin: 'gallery',
  ...over,
});

describe('creating a project', () => {
  it('writes a built-in template\'s starter, bibliography and AGENTS.md, then opens it on its main file', async () => {
    const host = fakeHost();
    const folder = await createProject(host, request({}));
    expect(folder).toBe('/home/u/Documents/Lumora/my-paper');
    expect(host.files.get(`${folder}/main.tex`)).toBe(starterSource(builtinTemplate('paper-standard')!));
    expect(host.files.get(`${folder}/references.bib`)).toBe(emptyBibliography);
    expect(host.files.get(`${folder}/AGENTS.md`)).toBe(projectAgentsGuide);
    expect(host.log).toEqual(['last /home/u/Documents/Lumora', `recent ${folder}`, `open ${folder} main.tex`]);
    expect(host.prompt).toBeNull();
  });

  it('has the host copy a private template and keeps its own AGENTS.md', async () => {
    const host = fakeHost();
    const template = fromPrivate({ id: 'private:lab', name: 'Lab', description: '', category: 'starter', tags: [], mainFile: 'report.tex', revision: 'abc' });
    host.createFromPrivate = async (id, revision, destination) => {
      host.log.push(`private ${id} ${revision}`);
      host.files.set(`${destination}/AGENTS.md`, 'MINE');
    };
    const folder = await createProject(host, request({ template, description: 'A lab report on enzymes' }));
    expect(host.log[0]).toBe('private private:lab abc');
    expect(host.files.get(`${folder}/AGENTS.md`)).toBe('MINE');
    expect(host.log.at(-1)).toBe(`open ${folder} report.tex`);
    expect(host.prompt).toContain('> The project contains the complete private template');
  });

  it('makes a blank new document that the document store opens on a main file of its choosing', async () => {
    const host = fakeHost();
    const folder = await createProject(host, request({ template: builtin('blank'), origin: 'newDocument', description: 'Notes' }));
    expect([...host.files.keys()].sort()).toEqual([`${folder}/AGENTS.md`, `${folder}/main.tex`]);
    expect(host.log.at(-1)).toBe(`open ${folder} -`);
    expect(host.prompt).toContain('(between `\\begin{document}` and `\\end{document}`)');
  });

  it.each([
    ['an invalid name', { name: 'a:b' }, 'Project name contains characters Windows cannot use'],
    ['no location', { location: null }, ''],
    ['no template', { template: undefined }, ''],
  ])('refuses %s before writing anything', async (_what, over, text) => {
    const host = fakeHost();
    await expect(createProject(host, request(over))).rejects.toEqual(new NameProblem(text));
    expect(host.files.size).toBe(0);
    expect(host.log).toEqual([]);
  });

  it('refuses a folder that already exists and leaves it untouched', async () => {
    const host = fakeHost({ '/home/u/Documents/Lumora/my-paper/notes.txt': 'keep' });
    const error = await createProject(host, request({})).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(NameProblem);
    expect((error as Error).message).toBe(FOLDER_EXISTS);
    expect([...host.files.entries()]).toEqual([['/home/u/Documents/Lumora/my-paper/notes.txt', 'keep']]);
  });

  it('copies images into the project\'s image folder and the rest into attachments, and lists them in the prompt', async () => {
    const host = fakeHost();
    const template = fromPrivate({ id: 'private:lab', name: 'Lab', description: '', category: 'starter', tags: [], mainFile: 'main.tex', revision: 'r' });
    await createProject(
      host,
      request({ template, description: 'Use these', referenceFiles: ['/tmp/in/Plot.PNG', 'C:\\papers\\prior.PDF', '/tmp/in/data.csv'] }),
    );
    expect(host.prompt).toContain(['### Reference Files', '- `figures/Plot.PNG`', '- `attachments/prior.PDF` (PDF)', '- `attachments/data.csv`'].join('\n'));
    const plain = fakeHost();
    expect(await copyReferenceFiles(plain, '/p', ['/x/a.jpg'])).toEqual([{ relativePath: 'lumora-uploads/a.jpg' }]);
  });
});

describe('the default location', () => {
  it('is the last folder used, else "Lumora" in the desktop\'s documents folder, made on the way', async () => {
    const made: string[] = [];
    const mkdir = async (p: string) => void made.push(p);
    expect(await defaultProjectLocation('/work/papers', async () => ['/h/Documents/Lumora'], mkdir)).toBe('/work/papers');
    expect(made).toEqual([]);
    expect(await defaultProjectLocation(null, async () => ['/h/Documents/Lumora', '/h/Dokumente/Lumora'], mkdir)).toBe('/h/Dokumente/Lumora');
    expect(await defaultProjectLocation(null, async () => ['/h/Documents/Lumora'], async () => Promise.reject(new Error('EACCES')))).toBe(
      '/h/Documents/Lumora',
    );
    expect(made).toEqual(['/h/Dokumente/Lumora']);
    expect(await defaultProjectLocation(null, async () => [], mkdir)).toBeNull();
  });
});
