// Our BibTeX highlighting: a line tokenizer that carries its context, the
// brace depth of a field value and whether a quoted value is open from one
// line to the next, so multi-line values stay strings.
import { StreamLanguage, type StringStream } from '@codemirror/language';
import { tags } from '@lezer/highlight';

type Context = 'top' | 'entryType' | 'comment' | 'citationKey' | 'fields' | 'fieldName' | 'fieldSep' | 'fieldValue';

export interface BibtexState {
  context: Context;
  depth: number;
  inQuote: boolean;
}

/** The token names this mode emits; each is a highlighting tag of the same meaning. */
export type BibtexToken =
  | 'keyword'
  | 'typeName'
  | 'labelName'
  | 'propertyName'
  | 'string'
  | 'number'
  | 'operator'
  | 'brace'
  | 'separator'
  | 'lineComment'
  | 'variableName';

const AGAIN = Symbol('again');
type Step = BibtexToken | null | typeof AGAIN;

const isOpen = (ch: string | undefined) => ch === '{' || ch === '(';
const isClose = (ch: string | undefined) => ch === '}' || ch === ')';

/** Consumes a braced value up to the brace that closes depth 0; false when the line ended first. */
function eatBraced(stream: StringStream, state: BibtexState): boolean {
  while (!stream.eol()) {
    const ch = stream.next();
    if (ch === '\\') {
      stream.next();
    } else if (ch === '{') {
      state.depth++;
    } else if (ch === '}') {
      state.depth--;
      if (state.depth === 0) return true;
    }
  }
  return false;
}

/** Consumes a quoted value up to its closing quote outside braces opened on this line. */
function eatQuoted(stream: StringStream): boolean {
  let braces = 0;
  while (!stream.eol()) {
    const ch = stream.next();
    if (ch === '\\') stream.next();
    else if (ch === '{') braces++;
    else if (ch === '}') braces = Math.max(0, braces - 1);
    else if (ch === '"' && braces === 0) return true;
  }
  return false;
}

/** A @comment body that starts with "{": to its closing brace on this line, else to the line's end. */
function eatCommentGroup(stream: StringStream): boolean {
  let depth = 0;
  while (!stream.eol()) {
    const ch = stream.next();
    if (ch === '{') depth++;
    else if (ch === '}' && --depth === 0) return true;
  }
  return false;
}

/** A consumed character after a key or a value: a comma starts the next field, a closing brace ends the entry. */
function afterValue(ch: string | undefined, state: BibtexState): Step {
  if (ch === ',') {
    state.context = 'fieldName';
    return 'separator';
  }
  if (isClose(ch)) {
    state.context = 'top';
    return 'brace';
  }
  return null;
}

function step(stream: StringStream, state: BibtexState): Step {
  if (state.context !== 'comment' && stream.eatSpace()) return null;
  const ch = stream.peek();
  switch (state.context) {
    case 'top':
      if (ch === '@') {
        stream.next();
        state.context = 'entryType';
        return 'keyword';
      }
      stream.skipToEnd();
      return 'lineComment';
    case 'entryType': {
      const word = stream.match(/^[A-Za-z]+/) as RegExpMatchArray | null;
      if (word) {
        if (word[0].toLowerCase() === 'comment') {
          state.context = 'comment';
          return 'keyword';
        }
        // "@article {key," is as common as "@article{key,": blanks may stand before the brace.
        state.context = /^\s*[{(]/.test(stream.string.slice(stream.pos)) ? 'citationKey' : 'top';
        return 'typeName';
      }
      stream.next();
      if (isOpen(ch)) {
        state.context = 'citationKey';
        return 'brace';
      }
      state.context = 'top';
      return null;
    }
    case 'comment':
      if (ch === '{') {
        state.context = eatCommentGroup(stream) ? 'top' : 'comment';
        return 'lineComment';
      }
      stream.skipToEnd();
      state.context = 'top';
      return 'lineComment';
    case 'citationKey':
      if (isOpen(ch)) {
        stream.next();
        return 'brace';
      }
      if (stream.match(/^[^,\s{}()]+/)) {
        state.context = 'fields';
        return 'labelName';
      }
      stream.next();
      return afterValue(ch, state);
    case 'fields':
      // "#" joins two parts of one value ("a" # jan): the value goes on.
      if (ch === '#') {
        stream.next();
        state.context = 'fieldValue';
        return 'operator';
      }
      if (ch === ',') {
        stream.next();
        state.context = 'fieldName';
        return 'separator';
      }
      if (isClose(ch)) {
        stream.next();
        state.context = 'top';
        return 'brace';
      }
      state.context = 'fieldName';
      return AGAIN;
    case 'fieldName':
      if (isClose(ch)) {
        stream.next();
        state.context = 'top';
        return 'brace';
      }
      if (ch === ',') {
        stream.next();
        return 'separator';
      }
      if (stream.match(/^[A-Za-z_][A-Za-z0-9_-]*/)) {
        state.context = 'fieldSep';
        return 'propertyName';
      }
      stream.next();
      return null;
    case 'fieldSep':
      if (ch === '=') {
        stream.next();
        state.context = 'fieldValue';
        state.depth = 0;
        state.inQuote = false;
        return 'operator';
      }
      state.context = 'fieldName';
      return AGAIN;
    case 'fieldValue':
      // A value continued from an earlier line stays a string whatever starts this one.
      if (state.depth > 0) {
        if (eatBraced(stream, state)) state.context = 'fields';
        return 'string';
      }
      if (state.inQuote) {
        if (eatQuoted(stream)) {
          state.inQuote = false;
          state.context = 'fields';
        }
        return 'string';
      }
      if (ch === '#') {
        stream.next();
        return 'operator';
      }
      if (ch === '{') {
        stream.next();
        state.depth = 1;
        return 'brace';
      }
      if (ch === '"') {
        stream.next();
        state.inQuote = true;
        return 'string';
      }
      if (stream.match(/^\d+/)) {
        state.context = 'fields';
        return 'number';
      }
      if (stream.match(/^[A-Za-z][A-Za-z0-9_]*/)) {
        state.context = 'fields';
        return 'variableName';
      }
      stream.next();
      return afterValue(ch, state);
  }
}

export const bibtexParser = {
  name: 'bibtex',
  startState: (): BibtexState => ({ context: 'top', depth: 0, inQuote: false }),
  copyState: (s: BibtexState): BibtexState => ({ ...s }),
  token(stream: StringStream, state: BibtexState): string | null {
    for (;;) {
      const result = step(stream, state);
      if (result !== AGAIN) return result;
    }
  },
  tokenTable: {
    keyword: tags.keyword,
    typeName: tags.typeName,
    labelName: tags.labelName,
    propertyName: tags.propertyName,
    string: tags.string,
    number: tags.number,
    operator: tags.operator,
    brace: tags.brace,
    separator: tags.separator,
    lineComment: tags.lineComment,
    variableName: tags.variableName,
  },
};

export const bibtexLanguage = StreamLanguage.define<BibtexState>(bibtexParser);
