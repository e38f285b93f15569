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
import { openWithSystem } from '@/lib/shell';
import { notify } from '@/lib/notify';
import { errorText } from '@/lib/errors';
import { safeLinkTarget } from './activity';
import { LinkWithCopyMenu } from './LinkWithCopyMenu';
import { markdownClient } from './markdownClient';

export function openLink(url: string): void {
  const target = safeLinkTarget(url);
  if (!target) return;
  openWithSystem(target).catch((error) => notify.error(errorText(error)));
}

const components: Partial<Components> = {
  a: ({ href, children }) =>
    href ? (
      <LinkWithCopyMenu
        href={href}
        className="text-primary underline underline-offset-2"
        onClick={(e) => {
          e.preventDefault();
          openLink(href);
        }}
      >
        {children}
      </LinkWithCopyMenu>
    ) : (
      <span>{children}</span>
    ),
  img: ({ alt }) => <span>{alt}</span>,
};

// A tree turns into the same elements every time: messages that show again
// (scrolled back to, another tab) reuse them.
const rendered = new WeakMap<Root, ReactElement>();
function elementsOf(tree: Root): ReactElement {
  let element = rendered.get(tree);
  if (!element) {
    element = toJsxRuntime(tree, { Fragment, jsx, jsxs, components, ignoreInvalidStyle: true, passKeys: true }) as ReactElement;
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
    <div className="chat-markdown min-w-0 break-words text-sm leading-relaxed" data-parsed={current ? 'true' : 'false'}>
      {tree ? elementsOf(tree) : <p className="whitespace-pre-wrap">{text}</p>}
    </div>
  );
});
