import { describe, expect, it } from 'vitest';
import { createSchemeSource, followDesktopColorScheme, queriedScheme, schemeQueryList, type SchemeHost } from './desktopScheme';

/** The web view's own answers: stuck on dark, as after the window theme was set dark. */
function webView() {
  const asked: string[] = [];
  return {
    asked,
    matchMedia(query: string) {
      asked.push(query);
      return { matches: /dark/.test(query), media: query } as unknown as MediaQueryList;
    },
  };
}

function fakeHost(answer: unknown) {
  let handler: ((payload: unknown) => void) | null = null;
  const order: string[] = [];
  const host: SchemeHost = {
    current: async () => {
      order.push('current');
      if (answer instanceof Error) throw answer;
      return answer;
    },
    listen: async (h) => {
      order.push('listen');
      handler = h;
      return () => undefined;
    },
  };
  return { host, order, emit: (payload: unknown) => handler?.(payload) };
}

describe('queriedScheme', () => {
  it.each([
    ['(prefers-color-scheme: dark)', 'dark'],
    ['(prefers-color-scheme:light)', 'light'],
    [' ( PREFERS-COLOR-SCHEME : Dark ) ', 'dark'],
    ['(prefers-reduced-motion: reduce)', null],
    ['(prefers-color-scheme: dark) and (min-width: 10px)', null],
  ] as const)('%s asks about %s', (media, scheme) => {
    expect(queriedScheme(media)).toBe(scheme);
  });
});

describe('followDesktopColorScheme', () => {
  it('answers the theme queries from the host and follows its changes', async () => {
    const view = webView();
    const { host, order, emit } = fakeHost('light');
    const source = await followDesktopColorScheme(view, host);
    expect(order).toEqual(['listen', 'current']);
    expect(source?.get()).toBe('light');

    const dark = view.matchMedia('(prefers-color-scheme: dark)');
    const light = view.matchMedia('(prefers-color-scheme: light)');
    expect(dark.matches).toBe(false);
    expect(light.matches).toBe(true);

    const seen: string[] = [];
    dark.addListener((e) => seen.push(`listener ${e.matches}`));
    dark.addEventListener('change', (e) => seen.push(`event ${e.matches}`));
    dark.onchange = (e) => seen.push(`onchange ${e.matches}`);
    light.addEventListener('change', (e) => seen.push(`light ${e.matches}`));

    emit('dark');
    expect(dark.matches).toBe(true);
    expect(seen).toEqual(['listener true', 'event true', 'onchange true', 'light false']);
    emit('dark'); // no change, no event
    emit('bogus');
    expect(seen).toHaveLength(4);
    emit('light');
    expect(dark.matches).toBe(false);
    expect(seen.slice(4)).toEqual(['listener false', 'event false', 'onchange false', 'light true']);

    // Other queries still reach the web view.
    view.matchMedia('(prefers-reduced-motion: reduce)');
    expect(view.asked).toEqual(['(prefers-reduced-motion: reduce)']);
  });

  it('keeps a change that arrives while the first answer travels', async () => {
    const view = webView();
    const fake = fakeHost('light');
    const current = fake.host.current;
    fake.host.current = async () => {
      fake.emit('dark');
      return current();
    };
    const source = await followDesktopColorScheme(view, fake.host);
    expect(source?.get()).toBe('dark');
    expect(view.matchMedia('(prefers-color-scheme: dark)').matches).toBe(true);
  });

  it.each([
    ['the host fails', new Error('Command get_desktop_color_scheme not found')],
    ['the host answers nonsense', 'purple'],
  ])('leaves the web view in charge when %s', async (_what, answer) => {
    const view = webView();
    const { host } = fakeHost(answer);
    expect(await followDesktopColorScheme(view, host)).toBeNull();
    expect(view.matchMedia('(prefers-color-scheme: dark)').matches).toBe(true);
    expect(view.asked).toEqual(['(prefers-color-scheme: dark)']);
  });
});

describe('scheme query lists', () => {
  it('follow the source only while someone listens', () => {
    const source = createSchemeSource('light');
    let following = 0;
    const counted = {
      ...source,
      subscribe: (listener: (scheme: 'light' | 'dark') => void) => {
        following += 1;
        const stop = source.subscribe(listener);
        return () => {
          following -= 1;
          stop();
        };
      },
    };
    // Asked and dropped, as a theme provider does on every change: nothing kept.
    for (let i = 0; i < 5; i += 1) expect(schemeQueryList('(prefers-color-scheme: dark)', 'dark', counted).matches).toBe(false);
    expect(following).toBe(0);

    const list = schemeQueryList('(prefers-color-scheme: dark)', 'dark', counted);
    const seen: boolean[] = [];
    const listener = (e: { matches: boolean }) => seen.push(e.matches);
    list.addEventListener('change', listener);
    expect(following).toBe(1);
    source.set('dark');
    list.removeEventListener('change', listener);
    expect(following).toBe(0);
    source.set('light');
    expect(seen).toEqual([true]);
    expect(list.matches).toBe(false);

    // Listening again starts from the present, so the next change is a change.
    list.onchange = (e) => seen.push(e.matches);
    source.set('dark');
    expect(seen).toEqual([true, true]);
    list.onchange = null;
    expect(following).toBe(0);
  });
});
