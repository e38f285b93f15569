// The editor's text as one string for the store at every edit. Turning the
// whole document into a string walks all of it (a millisecond and more for a
// long file, at every key); the new string is instead made from the last one
// and the edit's changes, which the engine keeps as slices and joins.
import type { ChangeSet, Text } from '@codemirror/state';

/** `before` with `changes` applied: what `changes.apply(doc).toString()` gives for a doc whose text is `before`. */
export function textAfterChanges(before: string, changes: ChangeSet): string {
  let out = '';
  let pos = 0;
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    out += before.slice(pos, fromA) + inserted.toString();
    pos = toA;
  });
  return out + before.slice(pos);
}

/** The string of the last document seen, kept with the document it belongs to. */
export interface DocText {
  doc: Text;
  text: string;
}

/**
 * The text of `doc` after `changes` took `from` to it: made from the kept
 * string when that belongs to `from`, else read from `doc` whole.
 */
export function nextDocText(known: DocText | null, from: Text, doc: Text, changes: ChangeSet): DocText {
  return { doc, text: known && known.doc === from ? textAfterChanges(known.text, changes) : doc.toString() };
}
