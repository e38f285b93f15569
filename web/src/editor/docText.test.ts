import { describe, expect, it } from 'vitest';
import { ChangeSet, Text } from '@codemirror/state';
import { nextDocText, textAfterChanges } from './docText';

const BEFORE = 'first line\nsecond 𝑥 line\n\nlast';
const doc = (text: string) => Text.of(text.split('\n'));

describe('the text after an edit', () => {
  it.each([
    ['a key typed', [{ from: 6, insert: 'x' }]],
    ['a deletion across a line break', [{ from: 8, to: 13 }]],
    ['a paste of several lines', [{ from: 0, insert: 'a\nb\n' }]],
    ['a replacement next to an astral character', [{ from: 18, to: 20, insert: 'y' }]],
    ['changes in several places at once', [{ from: 0, to: 1, insert: 'F' }, { from: 11, insert: '> ' }, { from: BEFORE.length, insert: '\n' }]],
    ['everything replaced', [{ from: 0, to: BEFORE.length, insert: 'new' }]],
    ['everything deleted', [{ from: 0, to: BEFORE.length }]],
  ])('is what the editor holds after %s', (_name, spec) => {
    const changes = ChangeSet.of(spec, BEFORE.length);
    expect(textAfterChanges(BEFORE, changes)).toBe(changes.apply(doc(BEFORE)).toString());
  });

  it('holds over a run of random edits, each made from the last', () => {
    let seed = 7;
    const random = (n: number) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
    let current = doc(BEFORE);
    let known = nextDocText(null, current, current, ChangeSet.empty(current.length));
    for (let i = 0; i < 500; i++) {
      const from = random(current.length + 1);
      const to = Math.min(current.length, from + random(4));
      const changes = ChangeSet.of([{ from, to, insert: ['', 'a', '\n', 'é\nz'][random(4)]! }], current.length);
      const next = changes.apply(current);
      known = nextDocText(known, current, next, changes);
      expect(known.text).toBe(next.toString());
      current = next;
    }
  });

  it('reads the document whole when the kept text belongs to another', () => {
    const old = doc('old');
    const start = doc(BEFORE);
    const changes = ChangeSet.of([{ from: 0, insert: '!' }], start.length);
    const next = changes.apply(start);
    expect(nextDocText({ doc: old, text: 'old' }, start, next, changes)).toEqual({ doc: next, text: `!${BEFORE}` });
  });
});
