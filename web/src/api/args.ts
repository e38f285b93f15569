// The host's argument reader (core/dispatch/args.h), for the page's side: the
// fake host reads every request's arguments with it, so an argument error
// reads exactly as the host words it.
import type { ArgKind } from './commands';

type Json = unknown;

/** How an argument error reads; `context` is the command's or operation's name. */
export interface Wording {
  missing(context: string, key: string): string;
  mistyped(context: string, key: string, found: Json, expected: string): string;
  /** Whether a required text given as null reads as missing (else as the wrong type). */
  nullIsMissing: boolean;
  /** A value of the right type that is still unusable (base64 that does not decode). */
  invalid?(context: string, key: string, reason: string): string;
}

export const INVALID_BASE64_ARGUMENT = 'invalid base64';

/** Canonical padded base64 only, as the host decodes it. */
export function isCanonicalBase64(text: string): boolean {
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return false;
  // Unused bits that are not zero decode, but do not encode back the same.
  return btoa(atob(text)) === text;
}

export class ArgumentError extends Error {
  constructor(readonly text: string) {
    super(text);
  }
}

const isObject = (value: Json): value is Record<string, Json> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function jsonKind(value: Json): string {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return 'boolean';
  if (typeof value === 'string') return 'string';
  if (typeof value === 'number') return Number.isInteger(value) ? 'integer' : 'floating point';
  if (Array.isArray(value)) return 'sequence';
  if (typeof value === 'object') return 'map';
  return 'value';
}

const commandPrefix = (command: string, key: string) => `invalid args \`${key}\` for command \`${command}\`: `;

export const commandWording: Wording = {
  missing: (command, key) => `${commandPrefix(command, key)}command ${command} missing required key ${key}`,
  mistyped: (command, key, found, expected) => {
    // A JSON reader's type mismatch: strings quoted, scalars in backquotes.
    let shown = '';
    if (typeof found === 'string') shown = ` ${JSON.stringify(found)}`;
    else if (typeof found === 'number' || typeof found === 'boolean') shown = ` \`${JSON.stringify(found)}\``;
    return `${commandPrefix(command, key)}invalid type: ${jsonKind(found)}${shown}, expected ${expected}`;
  },
  nullIsMissing: false,
  invalid: (command, key, reason) => `${commandPrefix(command, key)}${reason}`,
};

export const operationWording: Wording = {
  missing: (_context, key) => `Missing ${key}`,
  mistyped: (_context, key) => `Missing ${key}`,
  nullIsMissing: true,
};

const isInteger = (value: Json): value is number => typeof value === 'number' && Number.isInteger(value);

/**
 * Reads the arguments a schema names, in its order; the first bad one throws
 * an ArgumentError. A value that is not an object reads as one without keys;
 * absent and null mean the same to every optional kind.
 */
export function readArgs(schema: Readonly<Record<string, ArgKind>>, value: Json, context: string, wording: Wording) {
  const object = isObject(value) ? value : {};
  const out: Record<string, Json> = {};
  const missing = (key: string): never => {
    throw new ArgumentError(wording.missing(context, key));
  };
  const mistyped = (key: string, found: Json, expected: string): never => {
    throw new ArgumentError(wording.mistyped(context, key, found, expected));
  };
  for (const [key, kind] of Object.entries(schema)) {
    const present = Object.prototype.hasOwnProperty.call(object, key);
    const raw = present ? object[key] : undefined;
    const given = present && raw !== null && raw !== undefined;
    switch (kind) {
      case 'text':
        if (!present || (raw === null && wording.nullIsMissing)) missing(key);
        if (typeof raw !== 'string') mistyped(key, raw, 'a string');
        out[key] = raw;
        break;
      case 'optionalText':
        if (given && typeof raw !== 'string') mistyped(key, raw, 'a string');
        out[key] = given ? raw : null;
        break;
      case 'boolean':
        if (!given) missing(key);
        if (typeof raw !== 'boolean') mistyped(key, raw, 'a boolean');
        out[key] = raw;
        break;
      case 'integer':
      case 'optionalInteger':
        if (!given) {
          if (kind === 'integer') missing(key);
          out[key] = null;
          break;
        }
        if (!isInteger(raw)) mistyped(key, raw, 'i64');
        out[key] = raw;
        break;
      case 'count':
        if (!given) missing(key);
        if (!isInteger(raw) || raw < 0) mistyped(key, raw, 'u64');
        out[key] = raw;
        break;
      case 'number':
        if (!given) missing(key);
        if (typeof raw !== 'number') mistyped(key, raw, 'f64');
        out[key] = raw;
        break;
      case 'bytes':
        if (!given) missing(key);
        if (!Array.isArray(raw)) mistyped(key, raw, 'a sequence');
        for (const element of raw as Json[]) {
          if (!isInteger(element) || element < 0 || element > 255) mistyped(key, element, 'u8');
        }
        out[key] = raw;
        break;
      case 'base64':
        if (!given) missing(key);
        if (typeof raw !== 'string') mistyped(key, raw, 'a string');
        if (!isCanonicalBase64(raw as string)) {
          if (!wording.invalid) missing(key);
          throw new ArgumentError(wording.invalid!(context, key, INVALID_BASE64_ARGUMENT));
        }
        out[key] = raw;
        break;
      case 'textList':
      case 'optionalTextList':
        if (!given) {
          if (kind === 'textList') missing(key);
          out[key] = null;
          break;
        }
        if (!Array.isArray(raw)) mistyped(key, raw, 'a sequence');
        for (const element of raw as Json[]) if (typeof element !== 'string') mistyped(key, element, 'a string');
        out[key] = raw;
        break;
      case 'json':
        out[key] = present ? raw : null;
        break;
    }
  }
  return out;
}
