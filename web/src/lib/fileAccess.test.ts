import { ErrorKind, HostError } from '@/lib/host';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import {
  fileAssetUrl,
  UNKNOWN_PROJECT,
  chooseUploadsFolder,
  classifyFile,
  imageMimeType,
  isHiddenPath,
  isImagePath,
  listProjectFiles,
  NOT_IN_PROJECT,
  READ_BEFORE_WRITE,
  readProjectBytes,
  readProjectImage,
  readProjectText,
  registerProjectRoot,
  renameProjectPath,
  resetFileAccessForTests,
  toFileRef,
  uniqueRelativePath,
  writeProjectText,
} from './fileAccess';

const ROOT = '/home/ada/paper';
let host: FakeHost;

beforeEach(() => {
  resetFileAccessForTests();
  host = createFakeHost({
    projects: {
      [ROOT]: {
        'main.tex': 'hello',
        'bad.bib': new Uint8Array([0x40, 0xff, 0xfe]),
        'bom.tex': new Uint8Array([0xef, 0xbb, 0xbf, 0x41]),
        'fig/photo.jpeg': new Uint8Array([1, 2, 3]),
        '.hidden/x.tex': 'x',
        'build/x.synctex.gz': 'z',
      },
      '/a/b': { 'x.tex': '' },
      '/a/b/c': { 'd.tex': '' },
      '/a/bc': { 'y.tex': '' },
    },
  });
  installFakeHost(host);
});
afterEach(() => installFakeHost(null));

describe('the revision cache', () => {
  it('refuses a write before a read, without calling the host', async () => {
    await registerProjectRoot(ROOT);
    await expect(writeProjectText(`${ROOT}/main.tex`, 'x')).rejects.toThrow(READ_BEFORE_WRITE);
    expect(host.callsOf('project_write')).toHaveLength(0);
  });

  it('sends the revision of the last read, then of the last write', async () => {
    await registerProjectRoot(ROOT);
    expect(await readProjectText(`${ROOT}/main.tex`)).toBe('hello');
    await writeProjectText(`${ROOT}/main.tex`, 'one');
    await writeProjectText(`${ROOT}/main.tex`, 'two');
    const writes = host.callsOf('project_write').map((c) => c.args!.expectedRevision);
    expect(writes[0]).toMatch(/^[0-9a-f]{40}$/);
    expect(writes[1]).not.toBe(writes[0]);
    expect(new TextDecoder().decode(host.files.get(ROOT)!.get('main.tex'))).toBe('two');
  });

  it('fails with the host text when the file changed on disk', async () => {
    await registerProjectRoot(ROOT);
    await readProjectText(`${ROOT}/main.tex`);
    host.writeOnDisk(ROOT, 'main.tex', 'someone else');
    await expect(writeProjectText(`${ROOT}/main.tex`, 'mine')).rejects.toEqual(new HostError('File changed on disk. Reload before saving.', ErrorKind.changedOnDisk));
  });

  it('a rename carries the revision to the new path', async () => {
    await registerProjectRoot(ROOT);
    await readProjectBytes(`${ROOT}/main.tex`);
    await renameProjectPath(`${ROOT}/main.tex`, `${ROOT}/thesis.tex`);
    await expect(writeProjectText(`${ROOT}/main.tex`, 'x')).rejects.toThrow(READ_BEFORE_WRITE);
    await writeProjectText(`${ROOT}/thesis.tex`, 'renamed and saved');
    expect(new TextDecoder().decode(host.files.get(ROOT)!.get('thesis.tex'))).toBe('renamed and saved');
  });

  it('reads strictly as UTF-8 and drops a byte-order mark', async () => {
    await registerProjectRoot(ROOT);
    await expect(readProjectText(`${ROOT}/bad.bib`)).rejects.toThrow();
    expect(await readProjectText(`${ROOT}/bom.tex`)).toBe('A');
  });

  it('reads an image as a data URL of its type', async () => {
    await registerProjectRoot(ROOT);
    expect(await readProjectImage(`${ROOT}/fig/photo.jpeg`)).toBe('data:image/jpeg;base64,AQID');
  });
});

describe('paths and listing', () => {
  it('maps paths to the longest registered root', async () => {
    const b = await registerProjectRoot('/a/b/');
    const c = await registerProjectRoot('/a/b/c');
    expect(toFileRef('/a/b/sub\\x.tex')).toEqual({ projectId: b.id, path: 'sub/x.tex' });
    expect(toFileRef('/a/b/c/d.tex')).toEqual({ projectId: c.id, path: 'd.tex' });
    expect(toFileRef('/a/b')).toEqual({ projectId: b.id, path: '' });
    expect(() => toFileRef('/a/bc/y.tex')).toThrow(NOT_IN_PROJECT);
  });

  it('lists without hidden paths and build artefacts', async () => {
    const listing = await listProjectFiles(ROOT);
    expect(listing.files.map((f) => [f.relativePath, f.type])).toEqual([
      ['main.tex', 'tex'],
      ['bad.bib', 'bib'],
      ['bom.tex', 'tex'],
      ['fig/photo.jpeg', 'image'],
    ]);
    expect(listing.folders).toEqual(['fig', 'build']);
  });

  it.each([
    ['paper/Main.TEX', 'tex'],
    ['a.ltx', 'tex'],
    ['build/x.synctex.gz', null],
    ['a.run.xml', null],
    ['notes.TXT', 'other'],
    ['figure.eps', 'other'],
    ['x.PNG', 'image'],
    ['my.cls', 'style'],
    ['doc.pdf', 'pdf'],
  ])('classifies %s as %s', (path, type) => {
    expect(classifyFile(path)).toBe(type);
  });

  it('knows hidden paths, image paths and MIME types', () => {
    expect(isHiddenPath('.hidden/x.tex')).toBe(true);
    expect(isHiddenPath('sub/.git/config')).toBe(true);
    expect(isHiddenPath('./a/../b.tex')).toBe(false);
    expect(isImagePath('figure.eps')).toBe(true);
    expect(imageMimeType('noext')).toBe('image/png');
    expect(imageMimeType('a.SVG')).toBe('image/svg+xml');
  });
});

describe('names', () => {
  it('numbers a taken name, then falls back to the time', async () => {
    const taken = new Set(['/r/plot.png']);
    const exists = async (p: string) => taken.has(p);
    expect(await uniqueRelativePath('/r', 'plot.png', exists)).toBe('plot (1).png');
    for (let n = 1; n <= 99; n++) taken.add(`/r/plot (${n}).png`);
    expect(await uniqueRelativePath('/r', 'plot.png', exists, () => 42)).toBe('plot (42).png');
    taken.add('/r/.latexmkrc');
    expect(await uniqueRelativePath('/r', '.latexmkrc', exists)).toBe('.latexmkrc (1)');
  });

  it.each([
    [['img', 'a/figures', 'Figures'], [], 'Figures'],
    [['data', 'other'], ['data/x.png'], 'data'],
    [['attachments'], ['attachments/c.png'], 'lumora-uploads'],
    [[], [], 'lumora-uploads'],
  ])('uploads folder of %j with %j is %s', (folders, files, out) => {
    expect(chooseUploadsFolder(folders, files)).toBe(out);
  });
});

describe('file addresses', () => {
  it('serves a registered project file under the host route, each segment encoded', async () => {
    installFakeHost(createFakeHost({ projects: { '/home/ada/My Thesis': { 'fig/a b#1.png': 'x' } } }));
    const record = await registerProjectRoot('/home/ada/My Thesis/');
    expect(fileAssetUrl({ projectId: record.id, path: 'fig/a b#1.png' })).toBe('lumora://app/__file/home/ada/My%20Thesis/fig/a%20b%231.png');
    expect(() => fileAssetUrl({ projectId: 'nope', path: 'x.png' })).toThrow(UNKNOWN_PROJECT);
    installFakeHost(null);
  });
});
