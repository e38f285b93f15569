import { describe, expect, it } from 'vitest';
import { globalShortcut, isSearchShortcut, isTogglePdfShortcut, type ShortcutKey } from './shortcuts';

const k = (key: string, mods: Partial<ShortcutKey> = {}): ShortcutKey => ({ key, metaKey: false, ctrlKey: true, shiftKey: false, altKey: false, ...mods });

describe('global shortcuts', () => {
  it.each([
    [k('s'), 'save'],
    [k('S', { shiftKey: true }), null],
    [k('s', { ctrlKey: false }), null],
    [k('s', { ctrlKey: false, metaKey: true }), 'save'],
    [k('N', { shiftKey: true }), 'new-window'],
    [k('n'), null],
    [k('x'), 'capture'],
    [k('x', { shiftKey: true }), null],
    [k('x', { altKey: true }), null],
    [k('D', { shiftKey: true }), 'debug'],
    [k('d'), null],
  ])('%j gives %s', (e, action) => {
    expect(globalShortcut(e)).toBe(action);
  });

  it('Ctrl+\\ toggles the PDF pane; Ctrl+K focuses the search', () => {
    expect(isTogglePdfShortcut(k('\\'))).toBe(true);
    expect(isTogglePdfShortcut(k('\\', { ctrlKey: false }))).toBe(false);
    expect(isSearchShortcut(k('K'))).toBe(true);
    expect(isSearchShortcut(k('k', { shiftKey: true }))).toBe(false);
    expect(isSearchShortcut(k('k', { altKey: true }))).toBe(false);
  });
});
