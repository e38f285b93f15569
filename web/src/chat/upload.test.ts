import { describe, expect, it } from 'vitest';
import { ATTACHMENTS_FOLDER, attachFromComputer, type UploadSteps } from './upload';

const CHANGED = 'The project changed. Please choose the files again.';

/** Steps over a fake project; `switchAt` names the step after which another project is open. */
function fake(chosen: string[] | null, switchAt?: 'choose' | 'images' | 'others') {
  let root: string | null = '/p/one';
  const imports: { paths: string[]; folder: string | null }[] = [];
  const pinned: string[] = [];
  const steps: UploadSteps = {
    choose: async () => {
      if (switchAt === 'choose') root = '/p/two';
      return chosen;
    },
    root: () => root,
    importFiles: async (paths, folder) => {
      imports.push({ paths, folder });
      if (switchAt === (folder === null ? 'images' : 'others')) root = '/p/two';
      return paths.map((p) => `${folder ?? 'figures'}/${p.split('/').pop()}`);
    },
    pin: (path) => pinned.push(path),
  };
  return { steps, imports, pinned };
}

describe('attachFromComputer', () => {
  it('copies images to the uploads folder and the rest to attachments, then pins each', async () => {
    const f = fake(['/home/a/plot.PNG', '/home/a/data.csv', '/home/a/notes.txt']);
    expect(await attachFromComputer(f.steps, CHANGED)).toEqual(['figures/plot.PNG', 'attachments/data.csv', 'attachments/notes.txt']);
    expect(f.imports).toEqual([
      { paths: ['/home/a/plot.PNG'], folder: null },
      { paths: ['/home/a/data.csv', '/home/a/notes.txt'], folder: ATTACHMENTS_FOLDER },
    ]);
    expect(f.pinned).toEqual(['figures/plot.PNG', 'attachments/data.csv', 'attachments/notes.txt']);
  });

  it.each([
    ['cancelled', null],
    ['nothing chosen', []],
  ])('does nothing when the dialog is %s', async (_name, chosen) => {
    const f = fake(chosen);
    expect(await attachFromComputer(f.steps, CHANGED)).toEqual([]);
    expect(f.imports).toEqual([]);
    expect(f.pinned).toEqual([]);
  });

  it('refuses when another project opened while the dialog was up, copying nothing', async () => {
    const f = fake(['/home/a/data.csv'], 'choose');
    await expect(attachFromComputer(f.steps, CHANGED)).rejects.toThrow(CHANGED);
    expect(f.imports).toEqual([]);
  });

  it('stops after the images when the project changed meanwhile', async () => {
    const f = fake(['/home/a/plot.png', '/home/a/data.csv'], 'images');
    await expect(attachFromComputer(f.steps, CHANGED)).rejects.toThrow(CHANGED);
    expect(f.imports.map((i) => i.folder)).toEqual([null]);
    expect(f.pinned).toEqual([]);
  });

  it('pins nothing when the project changed during the last copy', async () => {
    const f = fake(['/home/a/data.csv'], 'others');
    expect(await attachFromComputer(f.steps, CHANGED)).toEqual([]);
    expect(f.pinned).toEqual([]);
  });

  it('refuses without an open project', async () => {
    const f = fake(['/home/a/data.csv']);
    f.steps.root = () => null;
    await expect(attachFromComputer(f.steps, CHANGED)).rejects.toThrow(CHANGED);
  });
});
