import { describe, expect, it } from 'vitest';
import { createVisibilityRestorer, titlebarVarsFor, VISIBILITY_DELAY_MS, zoomShortcutAction, type KeyLike } from './startup';
import { clampZoom } from '@/lib/shell';

const key = (k: string, code = '', mods: Partial<KeyLike> = {}): KeyLike => ({ key: k, code, metaKey: false, ctrlKey: true, altKey: false, ...mods });

describe('zoomShortcutAction', () => {
  it.each([
    [key('+'), 'in'],
    [key('='), 'in'],
    [key('x', 'NumpadAdd'), 'in'],
    [key('-'), 'out'],
    [key('_'), 'out'],
    [key('x', 'Minus'), 'out'],
    [key('0'), 'reset'],
    [key('x', 'Numpad0'), 'reset'],
    [key('=', '', { ctrlKey: false, metaKey: true }), 'in'],
    [key('=', '', { altKey: true }), null],
    [key('=', '', { ctrlKey: false }), null],
    [key('a'), null],
  ])('%j gives %s', (e, action) => {
    expect(zoomShortcutAction(e)).toBe(action);
  });
});

describe('title-bar measures', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', { titlebarHeight: '0px', trafficLightWidth: '0px' }],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', { titlebarHeight: '12px', trafficLightWidth: '0px' }],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', {}],
  ])('%s', (ua, vars) => {
    expect(titlebarVarsFor(ua)).toEqual(vars);
  });
});

describe('visibility restoration', () => {
  it('three triggers within 200 ms give one log line and one event', () => {
    const timers: { fn: () => void; ms: number }[] = [];
    const logs: string[] = [];
    let events = 0;
    const trigger = createVisibilityRestorer(() => events++, (m) => logs.push(m), (fn, ms) => timers.push({ fn, ms }));
    trigger('visibilitychange');
    trigger('window-focus-restored');
    trigger('visibilitychange');
    expect(logs).toEqual(['Visibility restored (visibilitychange)']);
    expect(timers).toHaveLength(1);
    expect(timers[0]!.ms).toBe(VISIBILITY_DELAY_MS);
    timers[0]!.fn();
    expect(events).toBe(1);
    trigger('window-focus-restored');
    expect(logs).toEqual(['Visibility restored (visibilitychange)', 'Visibility restored (window-focus-restored)']);
  });
});

describe('page zoom', () => {
  it.each([
    [1, 1],
    [0.1, 0.5],
    [9, 3],
    [1.234, 1.23],
    [Number.NaN, 1],
  ])('%s is set as %s', (input, out) => {
    expect(clampZoom(input)).toBe(out);
  });
});
