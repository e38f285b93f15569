// The fake host's private template library answers as the host does on the
// same folders (the host's own tests: tests/core/templates/).
import { describe, expect, it } from 'vitest';
import { createFakeHost } from './fakeHost';

const LIBRARY = '/home/ada/.dazazuridur/templates';
const ARTICLE = '\\documentclass{article}\n\\begin{document}\nHi\n\\end{document}\n';

describe('the fake private template library', () => {
  it('computes the revision from the same bytes as the host', async () => {
    const host = createFakeHost({
      disk: {
        [`${LIBRARY}/golden/main.tex`]: ARTICLE,
        [`${LIBRARY}/golden/sections/intro.tex`]: 'Intro\n',
        [`${LIBRARY}/golden/template.json`]: '{"name":"Golden"}',
        [`${LIBRARY}/golden/main.aux`]: 'skipped',
        [`${LIBRARY}/golden/node_modules/x.js`]: 'skipped',
      },
    });
    // The empty folder "figures", made as a user would.
    const { id } = (await host.invoke('project_register', { root: `${LIBRARY}/golden` })) as { id: string };
    await host.invoke('project_mutate', { projectId: id, path: 'figures', action: 'mkdir' });
    const library = (await host.invoke('template_list', {})) as { templates: { revision: string }[] };
    // The golden revision of tests/core/templates/library_test.cpp.
    expect(library.templates[0].revision).toBe('8f4322bcbbb6d1d63cf6b2913e60bc3371fea86a');
  });

  it('lists, previews and creates as the host answers', async () => {
    const host = createFakeHost({
      disk: {
        [`${LIBRARY}/b/main.tex`]: ARTICLE,
        [`${LIBRARY}/b/template.json`]: '{"name":"apple","category":"academic","tags":["x"]}',
        [`${LIBRARY}/a/main.tex`]: ARTICLE,
        [`${LIBRARY}/a/template.json`]: '{"name":"Apple"}',
        [`${LIBRARY}/z/notes.md`]: 'x',
        [`${LIBRARY}/y/a.tex`]: ARTICLE,
        [`${LIBRARY}/y/template.json`]: '{"title":"x"}',
        [`${LIBRARY}/.hidden/a.tex`]: ARTICLE,
        '/home/ada/Documents/taken/x': 'x',
      },
    });
    const library = (await host.invoke('template_list', {})) as {
      root: string;
      templates: { id: string; name: string; revision: string; mainFile: string }[];
      issues: { folder: string; message: string }[];
    };
    expect(library.root).toBe(LIBRARY);
    expect(library.templates.map((t) => t.id)).toEqual(['private:a', 'private:b']);
    expect(library.issues).toEqual([
      { folder: 'y', message: 'Invalid template.json: unknown field `title`' },
      { folder: 'z', message: 'Add a .tex file to this folder' },
    ]);

    const { revision } = library.templates[1];
    const preview = (await host.invoke('template_preview', { id: 'private:b', revision, retry: false })) as {
      pdfBase64: string;
    };
    expect(Buffer.from(preview.pdfBase64, 'base64').toString().startsWith('%PDF-')).toBe(true);
    await expect(host.invoke('template_preview', { id: 'private:b', revision: 'old', retry: false })).rejects.toBe(
      'Template changed. Refresh the template gallery and try again.',
    );

    const create = (destination: string) => host.invoke('template_create_project', { id: 'private:b', revision, destination });
    await expect(create('relative')).rejects.toBe('Destination must be an absolute project path');
    await expect(create(`/home/ada/.dazazuridur/./templates/new`)).rejects.toBe(
      'Choose a destination outside the template library',
    );
    await expect(create('/')).rejects.toBe('Invalid destination');
    await expect(create('/home/ada/Documents/taken')).rejects.toBe(
      'Cannot create project (destination must not exist): File exists',
    );
    const created = (await create('/home/ada/Documents/new')) as { project: { root: string }; mainFile: string };
    expect(created.project.root).toBe('/home/ada/Documents/new');
    expect(created.mainFile).toBe('main.tex');
    expect([...host.files.get('/home/ada/Documents/new')!.keys()]).toEqual(['main.tex']);
  });
});
