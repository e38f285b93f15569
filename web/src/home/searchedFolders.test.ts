import { afterEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost } from '@/test/fakeHost';
import { searchedFolders, tildePath } from './searchedFolders';

afterEach(() => installFakeHost(null));

describe('searched folders', () => {
  it.each([
    ['/home/ana/Documents/Lumora', '/home/ana', '~/Documents/Lumora'],
    ['/home/ana/Documents/Lumora', '/home/ana/', '~/Documents/Lumora'],
    ['/home/anabel/Documents/Lumora', '/home/ana', '/home/anabel/Documents/Lumora'],
    ['/home/ana', '/home/ana', '~'],
    ['/srv/docs/Lumora', '', '/srv/docs/Lumora'],
  ])('%s under home %s reads %s', (path, home, shown) => {
    expect(tildePath(path, home)).toBe(shown);
  });

  it("names the host's folders from the home folder", async () => {
    const host = createFakeHost({
      replies: {
        default_project_folders: () => ['/home/ana/Documents/Lumora', '/home/ana/Dokumente/Lumora'],
        'path.home': () => '/home/ana',
      },
    });
    installFakeHost(host);
    expect(await searchedFolders()).toEqual(['~/Documents/Lumora', '~/Dokumente/Lumora']);
  });
});
