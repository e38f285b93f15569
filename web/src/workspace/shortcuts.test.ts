import { describe, expect, it } from 'vitest';
import { captureShouldYieldToCut, globalShortcut, isSearchShortcut, isTogglePdfShortcut, type ShortcutKey } from './shortcuts';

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

describe('Ctrl+X', () => {
  it.each([
    ['a text field', { tagName: 'INPUT' }, true],
    ['a text area', { tagName: 'TEXTAREA' }, true],
    ['the source editor (editable content), even without a selection', { tagName: 'DIV', isContentEditable: true }, true],
    ['the page outside any field', { tagName: 'DIV', isContentEditable: false }, false],
    ['no target', null, false],
  ])('in %s the cut wins: %s', (_name, target, yields) => {
    expect(captureShouldYieldToCut(target)).toBe(yields);
  });
});
