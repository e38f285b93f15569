import { beforeEach, describe, expect, it } from 'vitest';
import { clearThumbnailsForTests, createThumbnailRenderer, THUMBNAIL_CACHE_LIMIT, type ThumbnailDeps } from './thumbnails';

describe('home thumbnails', () => {
  let running = 0;
  let most = 0;
  let rendered: string[];
  let released: string[];
  const deps: ThumbnailDeps = {
    read: async (_id, path) => new TextEncoder().encode(path),
    async render(bytes) {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 2));
      running--;
      const path = new TextDecoder().decode(bytes);
      rendered.push(path);
      if (path === 'bad.pdf') throw new Error('damaged');
      return bytes;
    },
    toUrl: (png) => `blob:${new TextDecoder().decode(png)}:${rendered.length}`,
    release: (url) => void released.push(url),
  };

  beforeEach(() => {
    clearThumbnailsForTests();
    running = 0;
    most = 0;
    rendered = [];
    released = [];
  });

  it('renders one at a time, keeps going after a failure, and caches by revision', async () => {
    const render = createThumbnailRenderer(deps);
    const results = await Promise.allSettled([render('p', 'a.pdf', 'r1'), render('p', 'bad.pdf', 'r1'), render('p', 'b.pdf', 'r1'), render('p', 'a.pdf', 'r1')]);
    expect(most).toBe(1);
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled', 'fulfilled']);
    expect(rendered).toEqual(['a.pdf', 'bad.pdf', 'b.pdf']);
    await render('p', 'a.pdf', 'r2'); // a rebuilt PDF gets a new thumbnail
    expect(rendered).toHaveLength(4);
  });

  it('keeps 80 entries and releases the oldest', async () => {
    const render = createThumbnailRenderer(deps);
    for (let i = 0; i <= THUMBNAIL_CACHE_LIMIT; i++) await render('p', `${i}.pdf`, 'r');
    expect(released).toEqual(['blob:0.pdf:1']);
  });
});
