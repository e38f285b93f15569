import { describe, expect, it } from 'vitest';
import type { Element, Root, RootContent } from 'hast';
import { createMarkdownClient, TREES_KEPT, type WorkerLike } from './markdownClient';
import { parseMarkdown } from './markdownParse';

function elements(node: Root | RootContent, out: Element[] = []): Element[] {
  if (node.type === 'element') out.push(node);
  if ('children' in node) for (const child of node.children) elements(child, out);
  return out;
}
/** The formulas of a tree: the class of each one's outer element and KaTeX's HTML inside it. */
const formulas = (t: Root) =>
  elements(t)
    .filter((e) => e.data?.katexHtml !== undefined)
    .map((e) => ({ className: ([] as unknown[]).concat(e.properties.className ?? []).join(' '), html: e.data?.katexHtml ?? '' }));
const textOf = (node: Root | RootContent): string =>
  node.type === 'text' ? node.value : 'children' in node ? node.children.map(textOf).join('') : '';

describe('chat Markdown trees', () => {
  it.each([
    ['raw HTML is dropped', 'a <script>alert(1)</script> <b onclick="x()">b</b>', (t: Root) => elements(t).every((e) => !['script', 'b'].includes(e.tagName))],
    ['javascript links lose their address', '[x](javascript:alert(1))', (t: Root) => elements(t).some((e) => e.tagName === 'a' && !('href' in e.properties))],
    ['web links keep theirs', '[x](https://example.org/a)', (t: Root) => elements(t).some((e) => e.tagName === 'a' && e.properties.href === 'https://example.org/a')],
    ['mail links keep theirs', '<mailto:ada@example.org>', (t: Root) => elements(t).some((e) => e.tagName === 'a' && e.properties.href === 'mailto:ada@example.org')],
    ['images lose non-web sources', '![alt](file:///etc/passwd)', (t: Root) => elements(t).some((e) => e.tagName === 'img' && !('src' in e.properties))],
    ['inline math is typeset in the text', 'and $x^2$ too', (t: Root) => formulas(t).length === 1 && formulas(t)[0].className === 'katex' && textOf(t).startsWith('and ')],
    ['display math is typeset', '$$\n\\int_0^1 x\\,dx\n$$', (t: Root) => formulas(t).length === 1 && formulas(t)[0].className === 'katex-display' && formulas(t)[0].html.startsWith('<span class="katex">')],
    ['a math fence is display math', '```math\na+b\n```', (t: Root) => formulas(t)[0]?.className === 'katex-display' && elements(t).every((e) => e.tagName !== 'pre')],
    ['a formula keeps its TeX for copying', 'so $\\frac{a}{b}$', (t: Root) => formulas(t)[0]?.html.includes('<annotation encoding="application/x-tex">\\frac{a}{b}</annotation>')],
    ['a formula KaTeX cannot read shows its source', '$\\frac{a$', (t: Root) => formulas(t).length === 1 && formulas(t)[0].html.includes('katex-error') && formulas(t)[0].html.includes('\\frac{a')],
    ['text in a formula is escaped', '$\\text{<b>x</b>}$', (t: Root) => !formulas(t)[0]?.html.includes('<b>')],
    ['KaTeX does not trust \\href', '$\\href{javascript:alert(1)}{x}$', (t: Root) => formulas(t).length === 1 && !/href=|<a[ >]/.test(formulas(t)[0].html)],
    ['tables of GitHub Markdown', '| a | b |\n|---|---|\n| 1 | 2 |', (t: Root) => elements(t).some((e) => e.tagName === 'table')],
    ['no source positions travel', '# Title\n\ntext', (t: Root) => JSON.stringify(t).indexOf('"position"') === -1],
  ])('%s', (_, text, check) => {
    expect(check(parseMarkdown(text))).toBe(true);
  });
});

interface Sent {
  id: number;
  text: string;
}

/** A worker that answers only when told to, so the order of requests shows. */
function fakeWorker() {
  const sent: Sent[] = [];
  let started = 0;
  let self: WorkerLike | null = null;
  const start = () => {
    started++;
    self = {
      onmessage: null,
      onerror: null,
      postMessage: (message) => sent.push(message as Sent),
      terminate: () => {},
    };
    return self;
  };
  const answer = (index = 0) => {
    const [request] = sent.splice(index, 1);
    self?.onmessage?.({ data: { id: request.id, tree: parseMarkdown(request.text) } } as MessageEvent);
  };
  return { start, sent, answer, fail: () => self?.onerror?.(new Error('worker died')), started: () => started };
}

describe('the Markdown client', () => {
  it('parses in the worker and shares the tree with every message of the same text', () => {
    const worker = fakeWorker();
    const client = createMarkdownClient(worker.start);
    const got: Root[] = [];
    client.request('**a**', (t) => got.push(t));
    client.request('**a**', (t) => got.push(t));
    expect(worker.sent.map((s) => s.text)).toEqual(['**a**']);
    expect(client.cached('**a**')).toBeUndefined();
    worker.answer();
    expect(got).toHaveLength(2);
    expect(got[0]).toBe(got[1]);
    expect(client.cached('**a**')).toBe(got[0]);
    // Cached: answered at once, nothing sent.
    client.request('**a**', (t) => got.push(t));
    expect(got).toHaveLength(3);
    expect(worker.sent).toHaveLength(0);
    expect(worker.started()).toBe(1);
  });

  it('sends the newest request first and drops those nobody waits for', () => {
    const worker = fakeWorker();
    const client = createMarkdownClient(worker.start);
    const done: string[] = [];
    const listen = (text: string) => client.request(text, () => done.push(text));
    listen('1');
    listen('2');
    listen('3');
    const stop4 = listen('4');
    listen('5');
    // Two in the worker at once; the rest wait.
    expect(worker.sent.map((s) => s.text)).toEqual(['1', '2']);
    stop4();
    worker.answer();
    // The newest waiting request goes next; '4' was given up.
    expect(worker.sent.map((s) => s.text)).toEqual(['2', '5']);
    worker.answer();
    worker.answer();
    worker.answer();
    expect(done).toEqual(['1', '2', '5', '3']);
    expect(worker.sent).toHaveLength(0);
  });

  it('parses ahead after every waited request, nearest first, and drops what left the view', () => {
    const worker = fakeWorker();
    const client = createMarkdownClient(worker.start);
    const done: string[] = [];
    client.request('shown', () => done.push('shown'));
    client.prefetch(['far', 'near']);
    expect(worker.sent.map((s) => s.text)).toEqual(['shown', 'near']);
    // A message mounted meanwhile goes before the rest of what is ahead.
    client.request('mounted', () => done.push('mounted'));
    worker.answer(1);
    expect(worker.sent.map((s) => s.text)).toEqual(['shown', 'mounted']);
    // The view moved on: 'far' is not parsed any more, 'next' is; what is parsed or in the worker is not sent again.
    client.prefetch(['near', 'mounted', 'next']);
    worker.answer();
    worker.answer();
    expect(worker.sent.map((s) => s.text)).toEqual(['next']);
    worker.answer();
    expect(worker.sent).toHaveLength(0);
    expect(done).toEqual(['shown', 'mounted']);
    for (const text of ['near', 'next', 'shown', 'mounted']) expect(client.cached(text)).toBeDefined();
    expect(client.cached('far')).toBeUndefined();
  });

  it('never parses ahead on the page', () => {
    const client = createMarkdownClient(null);
    client.prefetch(['*a*']);
    expect(client.cached('*a*')).toBeUndefined();
  });

  it('parses on the page when the worker fails, losing no request', () => {
    const worker = fakeWorker();
    const failures: unknown[] = [];
    const client = createMarkdownClient(worker.start, (e) => failures.push(e));
    const done: string[] = [];
    for (const text of ['x', 'y', 'z']) client.request(text, () => done.push(text));
    worker.fail();
    // Those in the worker and the one still queued.
    expect(done).toEqual(['x', 'y', 'z']);
    expect(failures).toHaveLength(1);
    // Every later one is parsed in place.
    client.request('w', () => done.push('w'));
    expect(done).toContain('w');
    expect(worker.started()).toBe(1);
  });

  it('parses in place without workers', () => {
    const client = createMarkdownClient(null);
    let tree: Root | undefined;
    client.request('*hi*', (t) => (tree = t));
    expect(tree && textOf(tree)).toBe('hi');
  });

  it(`keeps the last ${TREES_KEPT} trees`, () => {
    const client = createMarkdownClient(null);
    for (let i = 0; i <= TREES_KEPT; i++) client.request(`m${i}`, () => {});
    expect(client.cached('m0')).toBeUndefined();
    expect(client.cached('m1')).toBeDefined();
    expect(client.cached(`m${TREES_KEPT}`)).toBeDefined();
  });
});
