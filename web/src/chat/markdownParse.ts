// Markdown with math to a syntax tree, the same in the Markdown worker and on
// the page: GitHub-flavoured, raw HTML dropped, KaTeX untrusted, and only web
// and mail addresses kept in links. The tree is plain data, so it crosses from
// the worker by structured clone and is cached by text.
import type { Element, Root, RootContent } from 'hast';
import { urlAttributes } from 'html-url-attributes';
import rehypeKatex from 'rehype-katex';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { safeLinkTarget } from './activity';

export const katexOptions = { trust: false, strict: 'ignore' as const, throwOnError: false, maxExpand: 1000 };

// Raw HTML is never turned into elements (dangerous HTML stays off).
const processor = unified().use(remarkParse).use(remarkGfm).use(remarkMath).use(remarkRehype).use(rehypeKatex, katexOptions).freeze();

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
  clean(tree);
  return tree;
}
