// The shapes of tests/contract/requests.json: why a value does not have a
// shape, or null when it does (the table's "about" says how shapes read).
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const show = (v: unknown) => JSON.stringify(v);

export function shapeMismatch(shape: unknown, actual: unknown, at = 'the value'): string | null {
  if (typeof shape === 'string' && shape.startsWith('<') && shape.endsWith('>')) {
    const tests: Record<string, (v: unknown) => boolean> = {
      '<any>': () => true,
      '<string>': (v) => typeof v === 'string',
      '<number>': (v) => typeof v === 'number',
      '<boolean>': (v) => typeof v === 'boolean',
      '<string|null>': (v) => typeof v === 'string' || v === null,
      '<boolean|null>': (v) => typeof v === 'boolean' || v === null,
      '<number|null>': (v) => typeof v === 'number' || v === null,
      '<uuid>': (v) => typeof v === 'string' && UUID.test(v),
    };
    const test = tests[shape];
    if (test) return test(actual) ? null : `${at} is ${show(actual)}, not ${shape}`;
  }
  if (isObject(shape) && '$array' in shape) {
    if (!Array.isArray(actual)) return `${at} is ${show(actual)}, not an array`;
    for (const [i, element] of actual.entries()) {
      const why = shapeMismatch(shape.$array, element, `${at}[${i}]`);
      if (why) return why;
    }
    return null;
  }
  if (isObject(shape) && '$unordered' in shape) {
    const wanted = shape.$unordered as unknown[];
    if (!Array.isArray(actual) || actual.length !== wanted.length) {
      return `${at} is ${show(actual)}, not ${wanted.length} elements of ${show(wanted)}`;
    }
    const used = actual.map(() => false);
    for (const want of wanted) {
      const index = actual.findIndex((element, i) => !used[i] && shapeMismatch(want, element) === null);
      if (index < 0) return `${at} has no element like ${show(want)}: ${show(actual)}`;
      used[index] = true;
    }
    return null;
  }
  if (isObject(shape)) {
    if (!isObject(actual)) return `${at} is ${show(actual)}, not an object`;
    if (show(Object.keys(shape)) !== show(Object.keys(actual))) {
      return `${at} has the keys of ${show(actual)}, not those of ${show(shape)}`;
    }
    for (const key of Object.keys(shape)) {
      const why = shapeMismatch(shape[key], actual[key], `${at}.${key}`);
      if (why) return why;
    }
    return null;
  }
  if (Array.isArray(shape)) {
    if (!Array.isArray(actual) || actual.length !== shape.length) return `${at} is ${show(actual)}, not ${show(shape)}`;
    for (const [i, element] of shape.entries()) {
      const why = shapeMismatch(element, actual[i], `${at}[${i}]`);
      if (why) return why;
    }
    return null;
  }
  return show(shape) === show(actual) ? null : `${at} is ${show(actual)}, not ${show(shape)}`;
}
