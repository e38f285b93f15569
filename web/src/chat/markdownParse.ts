// Markdown with math to a syntax tree, the same in the Markdown worker and on
// the page: GitHub-flavoured, raw HTML dropped, KaTeX untrusted, and only web
// and mail addresses kept in links. The tree is plain data, so it crosses from
// the worker by structured clone and is cached by text.
import type { Element, Root, RootContent } from 'hast';
import { urlAttributes } from 'html-url-attributes';
import katex from 'katex';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { safeLinkTarget } from './activity';

export const katexOptions = { trust: false, strict: 'ignore' as const, throwOnError: false, maxExpand: 1000 };

declare module 'hast' {
  interface ElementData {
    /** A formula's inside, as KaTeX's own HTML. */
    katexHtml?: string;
  }
}

// Raw HTML is never turned into elements (dangerous HTML stays off).
const processor = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkRehype).freeze();

const classesOf = (element: Element): unknown[] => (Array.isArray(element.properties.className) ? element.properties.className : []);

/** The text of a tree node: a formula's TeX, what a code block's copy button copies. */
export function nodeText(node: unknown): string {
  if (!node || typeof node !== 'object') return '';
  const n = node as { type?: string; value?: unknown; children?: unknown[] };
  if (n.type === 'text') return String(n.value ?? '');
  return Array.isArray(n.children) ? n.children.map(nodeText).join('') : '';
}

/** The TeX of a math element and how it shows, or null for any other element. */
function mathOf(element: Element): { tex: string; display: boolean } | null {
  // A ```math fence: its <pre> goes, shown as display math.
  const [code] = element.children;
  if (element.tagName === 'pre' && element.children.length === 1 && code.type === 'element' && code.tagName === 'code' && classesOf(code).includes('language-math')) {
    return { tex: nodeText(code), display: true };
  }
  const classes = classesOf(element);
  if (!classes.includes('language-math') && !classes.includes('math-display') && !classes.includes('math-inline')) return null;
  return { tex: nodeText(element), display: classes.includes('math-display') };
}

/**
 * A formula typeset by KaTeX (untrusted), kept as KaTeX's HTML inside its
 * outer element: the page sets it in one go, where a tree of its many spans
 * would be made element by element as the message mounts.
 */
function typeset(tex: string, display: boolean): Element {
  let html: string;
  try {
    html = katex.renderToString(tex, { ...katexOptions, displayMode: display });
  } catch (error) {
    return { type: 'element', tagName: 'span', properties: { className: ['katex-error'], title: String(error) }, children: [{ type: 'text', value: tex }] };
  }
  // KaTeX's outer element is a span with a class alone; anything else is held in a span of no style.
  const outer = /^<span class="([^"<>]*)">([\s\S]*)<\/span>$/.exec(html);
  return outer
    ? { type: 'element', tagName: 'span', properties: { className: outer[1].split(' ') }, children: [], data: { katexHtml: outer[2] } }
    : { type: 'element', tagName: 'span', properties: {}, children: [], data: { katexHtml: html } };
}

function typesetMath(node: Root | Element): void {
  node.children.forEach((child, at) => {
    if (child.type !== 'element') return;
    const math = mathOf(child);
    if (math) node.children[at] = typeset(math.tex, math.display);
    else typesetMath(child);
  });
}

/** Drops what the page never needs (source positions) and every address that is not http, https or mailto. */
function clean(node: Root | RootContent): void {
  delete node.position;
  if (node.type === 'element') {
    cleanUrls(node);
  }
  if ('children' in node) {
    node.children = (node.children as RootContent[]).filter((child) => child.type !== 'raw');
    for (const child of node.children) clean(child);
  }
}

function cleanUrls(node: Element): void {
  for (const key of Object.keys(urlAttributes)) {
    if (!Object.hasOwn(node.properties, key)) continue;
    const tags = urlAttributes[key];
    if (tags !== null && !tags.includes(node.tagName)) continue;
    const target = safeLinkTarget(String(node.properties[key] ?? ''));
    if (target) node.properties[key] = target;
    else delete node.properties[key];
  }
}

export function parseMarkdown(text: string): Root {
  const tree = processor.runSync(processor.parse(text)) as Root;
  typesetMath(tree);
  clean(tree);
  return tree;
}
