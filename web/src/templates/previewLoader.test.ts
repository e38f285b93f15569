// The template preview loader: one host compile at a time with the open
// preview first, shared requests, caches by preview key, retries, thumbnails.
import { describe, expect, it } from 'vitest';
import type { PrivateTemplate } from '@/api/types';
import { builtinTemplate } from './catalogue';
import { fromBuiltin, fromPrivate } from './gallery';
import { createTemplatePreviewLoader, TEMPLATE_THUMBNAIL_WIDTH, type PreviewLoaderDeps } from './previewLoader';

const privateTemplate = (folder: string, revision = 'r1'): ReturnType<typeof fromPrivate> =>
  fromPrivate({
    id: `private:${folder}`,
    name: folder,
    description: '',
    category: 'starter',
    tags: [],
    mainFile: 'main.tex',
    revision,
  } satisfies PrivateTemplate);

interface Pending {
  id: string;
  revision: string;
  retry: boolean;
  resolve(bytes: Uint8Array): void;
  reject(error: unknown): void;
}

/** A host whose compiles wait until the test settles them, in the order it chooses. */
function harness(overrides: Partial<PreviewLoaderDeps> = {}) {
  const pending: Pending[] = [];
  const fetched: string[] = [];
  const released: string[] = [];
  const warnings: string[] = [];
  const renders: number[] = [];
  let urls = 0;
  const deps: PreviewLoaderDeps = {
    fetchBuiltin: async (id) => {
      fetched.push(id);
      return new Uint8Array([1, 2, 3]);
    },
    fetchPrivate: (id, revision, retry) => new Promise((resolve, reject) => pending.push({ id, revision, retry, resolve, reject })),
    renderThumbnail: async (pdf, width) => {
      renders.push(width);
      if (pdf[0] === 0xff) throw new Error('not a PDF');
      return new Uint8Array([9]);
    },
    toUrl: () => `blob:${++urls}`,
    release: (url) => released.push(url),
    warn: (message) => warnings.push(message),
    ...overrides,
  };
  return { loader: createTemplatePreviewLoader(deps), pending, fetched, released, warnings, renders };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('loading a template PDF', () => {
  it('fetches a built-in preview every time and keeps no copy', async () => {
    const h = harness();
    const paper = fromBuiltin(builtinTemplate('paper-ieee')!);
    expect(await h.loader.loadPdf(paper, true, false)).toEqual(new Uint8Array([1, 2, 3]));
    await h.loader.loadPdf(paper, false, false);
    expect(h.fetched).toEqual(['paper-ieee', 'paper-ieee']);
    expect(h.pending).toHaveLength(0);
  });

  it('compiles private templates one at a time, the priority request ahead of waiting thumbnails', async () => {
    const h = harness();
    const [a, b, c] = [privateTemplate('a'), privateTemplate('b'), privateTemplate('c')];
    const done: string[] = [];
    const load = (t: typeof a, priority: boolean) => h.loader.loadPdf(t, priority, false).then(() => done.push(t.id));
    void load(a, false);
    void load(b, false);
    void load(c, true);
    await tick();
    expect(h.pending.map((p) => p.id)).toEqual(['private:a']);
    h.pending.shift()!.resolve(new Uint8Array([1]));
    await tick();
    expect(h.pending.map((p) => p.id)).toEqual(['private:c']);
    h.pending.shift()!.resolve(new Uint8Array([3]));
    await tick();
    h.pending.shift()!.resolve(new Uint8Array([2]));
    await tick();
    expect(done).toEqual(['private:a', 'private:c', 'private:b']);
  });

  it('moves a waiting request to the front when the preview asks for it, and shares it', async () => {
    const h = harness();
    const [a, b] = [privateTemplate('a'), privateTemplate('b')];
    const first = h.loader.loadPdf(a, false, false);
    const thumbnailWait = h.loader.loadPdf(b, false, false);
    const previewWait = h.loader.loadPdf(b, true, true);
    await tick();
    h.pending.shift()!.resolve(new Uint8Array([1]));
    await first;
    await tick();
    // One compile for b, not two, and not the retry flag of the second caller.
    expect(h.pending.map((p) => [p.id, p.retry])).toEqual([['private:b', false]]);
    h.pending.shift()!.resolve(new Uint8Array([7, 7]));
    const [x, y] = await Promise.all([thumbnailWait, previewWait]);
    expect(x).toEqual(new Uint8Array([7, 7]));
    // Each caller gets its own buffer: a worker transfer empties only its own.
    expect(x.buffer).not.toBe(y.buffer);
  });

  it('answers cached bytes and cached errors without the host, until a retry', async () => {
    const h = harness();
    const ok = privateTemplate('ok');
    const bad = privateTemplate('bad');
    const okLoad = h.loader.loadPdf(ok, false, false);
    await tick();
    h.pending.shift()!.resolve(new Uint8Array([5]));
    expect(await okLoad).toEqual(new Uint8Array([5]));
    expect(await h.loader.loadPdf(ok, false, false)).toEqual(new Uint8Array([5]));

    const badLoad = h.loader.loadPdf(bad, false, false);
    await tick();
    h.pending.shift()!.reject('Main document must be UTF-8');
    await expect(badLoad).rejects.toBe('Main document must be UTF-8');
    await expect(h.loader.loadPdf(bad, false, false)).rejects.toThrow('Main document must be UTF-8');
    expect(h.pending).toHaveLength(0);

    const retried = h.loader.loadPdf(bad, true, true);
    await tick();
    expect(h.pending.map((p) => [p.id, p.retry])).toEqual([['private:bad', true]]);
    h.pending.shift()!.resolve(new Uint8Array([6]));
    expect(await retried).toEqual(new Uint8Array([6]));
  });

  it('keys a private template by its revision, so an edited one compiles again', async () => {
    const h = harness();
    const first = h.loader.loadPdf(privateTemplate('a', 'r1'), false, false);
    await tick();
    h.pending.shift()!.resolve(new Uint8Array([1]));
    await first;
    void h.loader.loadPdf(privateTemplate('a', 'r2'), false, false);
    await tick();
    expect(h.pending.map((p) => p.revision)).toEqual(['r2']);
  });
});

describe('thumbnails', () => {
  it('renders the first page 300 wide once, tells subscribers, and serves it from the cache', async () => {
    const h = harness();
    const blank = fromBuiltin(builtinTemplate('blank')!);
    let told = 0;
    const stop = h.loader.subscribe(() => told++);
    const [one, two] = await Promise.all([h.loader.thumbnail(blank), h.loader.thumbnail(blank)]);
    expect(one).toBe('blob:1');
    expect(two).toBe('blob:1');
    expect(h.renders).toEqual([TEMPLATE_THUMBNAIL_WIDTH]);
    expect(h.loader.thumbnailOf(blank)).toBe('blob:1');
    expect(await h.loader.thumbnail(blank)).toBe('blob:1');
    expect(told).toBe(1);
    stop();
  });

  it('marks a failure, warns, and tries a private one again only after a retry or a refresh', async () => {
    const h = harness();
    const broken = privateTemplate('broken');
    const first = h.loader.thumbnail(broken);
    await tick();
    h.pending.shift()!.reject('! Undefined control sequence.');
    expect(await first).toBeNull();
    expect(h.loader.failed(broken)).toBe(true);
    expect(h.warnings).toEqual(['Failed to load preview for private:broken']);
    expect(await h.loader.thumbnail(broken)).toBeNull();
    expect(h.pending).toHaveLength(0);

    h.loader.forgetPrivateFailures();
    expect(h.loader.failed(broken)).toBe(false);
    const again = h.loader.thumbnail(broken);
    await tick();
    h.pending.shift()!.resolve(new Uint8Array([4]));
    expect(await again).toBe('blob:1');
  });

  it('keeps a built-in failure through a refresh', async () => {
    const h = harness({ fetchBuiltin: async () => new Uint8Array([0xff]) });
    const book = fromBuiltin(builtinTemplate('book-standard')!);
    expect(await h.loader.thumbnail(book)).toBeNull();
    h.loader.forgetPrivateFailures();
    expect(h.loader.failed(book)).toBe(true);
  });

  it('releases a private thumbnail when its preview is retried', async () => {
    const h = harness();
    const mine = privateTemplate('mine');
    const made = h.loader.thumbnail(mine);
    await tick();
    h.pending.shift()!.resolve(new Uint8Array([1]));
    expect(await made).toBe('blob:1');
    void h.loader.loadPdf(mine, true, true);
    expect(h.released).toEqual(['blob:1']);
    expect(h.loader.thumbnailOf(mine)).toBeUndefined();
  });
});
