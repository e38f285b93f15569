// Agent and user text as Markdown with math. Raw HTML is dropped, KaTeX runs
// untrusted, and only web and mail links survive; they open outside the app,
// and their context menu copies the address.
import { memo, startTransition, useEffect, useRef, useState } from 'react';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import rehypeKatex from 'rehype-katex';
import 'katex/dist/katex.min.css';
import { openWithSystem } from '@/lib/shell';
import { notify } from '@/lib/notify';
import { errorText } from '@/lib/errors';
import { safeLinkTarget } from './activity';
import { LinkWithCopyMenu } from './LinkWithCopyMenu';

const katexOptions = { trust: false, strict: 'ignore' as const, throwOnError: false, maxExpand: 1000 };

export function openLink(url: string): void {
  const target = safeLinkTarget(url);
  if (!target) return;
  openWithSystem(target).catch((error) => notify.error(errorText(error)));
}

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  return (
    <div className="chat-markdown min-w-0 break-words text-sm leading-relaxed">
      <ReactMarkdown
        remarkPlugins={[remarkGfm, remarkMath]}
        rehypePlugins={[[rehypeKatex, katexOptions]]}
        skipHtml
        urlTransform={(url) => safeLinkTarget(url)}
        components={{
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
        }}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
});

/**
 * Markdown once the message comes near the chat's visible area, plain text
 * before: a long chat parses and typesets only what the user can see, and the
 * switch is a transition that yields to input and painting.
 */
export const LazyMarkdown = memo(function LazyMarkdown({ text }: { text: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  useEffect(() => {
    const el = box.current;
    if (near || !el) return;
    if (typeof IntersectionObserver === 'undefined') {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          observer.disconnect();
          startTransition(() => setNear(true));
        }
      },
      { rootMargin: '300px 0px' },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [near]);
  return (
    <div ref={box}>
      {near ? <Markdown text={text} /> : <p className="whitespace-pre-wrap break-words text-sm leading-relaxed">{text}</p>}
    </div>
  );
});
