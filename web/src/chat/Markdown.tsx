// Agent and user text as Markdown with math. Raw HTML is dropped, KaTeX runs
// untrusted, and only web and mail links survive; they open outside the app,
// and their context menu copies the address.
// Parsing happens in the Markdown worker (see markdownClient): until a text's
// tree arrives the message shows the text as it is, or its previous tree while
// a streamed answer grows, so no frame waits for the parser.
import { memo, useEffect, useMemo, useState, type ReactElement } from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import { toJsxRuntime, type Components } from 'hast-util-to-jsx-runtime';
import type { Root } from 'hast';
import 'katex/dist/katex.min.css';
import { CopyButton } from '@/components/CopyButton';
import { useI18n } from '@/i18n/I18nProvider';
import { openWithSystem } from '@/lib/shell';
import { notify } from '@/lib/notify';
import { errorText } from '@/lib/errors';
import { safeLinkTarget } from './activity';
import { ChatLink } from './ChatLinkMenu';
import { preloadKatexFonts } from './katexFonts';
import { markdownClient } from './markdownClient';
import { nodeText } from './markdownParse';

preloadKatexFonts(typeof document === 'undefined' ? undefined : document.fonts);

export function openLink(url: string): void {
  const target = safeLinkTarget(url);
  if (!target) return;
  openWithSystem(target).catch((error) => notify.error(errorText(error)));
}

function CodeBlock({ node, children }: { node?: unknown; children?: React.ReactNode }) {
  const { t } = useI18n();
  return (
    <div className="group/code relative">
      <pre>{children}</pre>
      <CopyButton iconOnly text={nodeText(node).replace(/\n$/, '')} label={t('chat.copyCode')} className="absolute right-1 top-1 bg-muted/80 opacity-70 group-hover/code:opacity-100" testId="chat-copy-code" />
    </div>
  );
}

/**
 * The selection as plain text with every formula as its TeX source ($…$ or
 * $$…$$), or null when the selection holds no formula. A selection that
 * starts or ends inside a formula takes the whole formula.
 */
export function selectionWithTex(selection: Selection | null): string | null {
  if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0).cloneRange();
  const formulaOf = (n: Node | null) => (n instanceof Element ? n : n?.parentElement)?.closest('.katex-display, .katex');
  const start = formulaOf(range.startContainer);
  const end = formulaOf(range.endContainer);
  if (start) range.setStartBefore(start);
  if (end) range.setEndAfter(end);
  const holder = document.createElement('div');
  holder.appendChild(range.cloneContents());
  const formulas = holder.querySelectorAll('.katex-display, .katex');
  if (formulas.length === 0) return null;
  for (const formula of formulas) {
    // A formula inside a display formula already replaced is gone with it.
    if (!holder.contains(formula)) continue;
    const tex = formula.querySelector('annotation[encoding="application/x-tex"]')?.textContent ?? formula.textContent ?? '';
    const display = formula.classList.contains('katex-display');
    formula.replaceWith(document.createTextNode(display ? `$$${tex}$$` : `$${tex}$`));
  }
  return holder.textContent ?? '';
}

const components: Partial<Components> = {
  pre: ({ node, children }) => <CodeBlock node={node}>{children}</CodeBlock>,
  a: ({ href, children }) =>
    href ? (
      <ChatLink
        href={href}
        className="text-primary underline underline-offset-2"
        onClick={(e) => {
          e.preventDefault();
          openLink(href);
        }}
      >
        {children}
      </ChatLink>
    ) : (
      <span>{children}</span>
    ),
  img: ({ alt }) => <span>{alt}</span>,
  // A formula: KaTeX's HTML, made by the browser's parser in one go.
  span: ({ node, children, ...props }) => {
    const html = node?.data?.katexHtml;
    return html === undefined ? <span {...props}>{children}</span> : <span className={props.className} dangerouslySetInnerHTML={{ __html: html }} />;
  },
};

// A tree turns into the same elements every time: messages that show again
// (scrolled back to, another tab) reuse them.
const rendered = new WeakMap<Root, ReactElement>();
function elementsOf(tree: Root): ReactElement {
  let element = rendered.get(tree);
  if (!element) {
    element = toJsxRuntime(tree, { Fragment, jsx, jsxs, components, ignoreInvalidStyle: true, passKeys: true, passNode: true }) as ReactElement;
    rendered.set(tree, element);
  }
  return element;
}

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  // The last tree shown, kept while the tree of a newer text is on its way.
  const [shown, setShown] = useState<Root | undefined>(() => markdownClient.cached(text));
  const current = useMemo(() => markdownClient.cached(text), [text, shown]);
  useEffect(() => {
    if (current) return;
    return markdownClient.request(text, setShown);
  }, [text, current]);
  const tree = current ?? shown;
  return (
    <div
      className="chat-markdown min-w-0 break-words text-sm leading-relaxed"
      data-parsed={current ? 'true' : 'false'}
      onCopy={(e) => {
        const text = selectionWithTex(window.getSelection());
        if (text === null) return;
        e.clipboardData.setData('text/plain', text);
        e.preventDefault();
      }}
    >
      {tree ? elementsOf(tree) : <p className="whitespace-pre-wrap">{text}</p>}
    </div>
  );
});
