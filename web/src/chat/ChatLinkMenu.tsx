// Links in the chat, and the one context menu they share, whose one entry
// copies the address of the link it opened on. One menu for the whole chat, so
// a message mounting makes its links as plain anchors.
import { useState, type MouseEvent, type ReactElement, type ReactNode } from 'react';
import { ContextMenu } from 'radix-ui';
import { useI18n } from '@/i18n/I18nProvider';
import { copyText } from '@/lib/clipboard';
import { errorText } from '@/lib/errors';
import { notify } from '@/lib/notify';

/** Puts `url` on the clipboard; a failure becomes an error toast `failedPrefix` + its text. */
export async function copyLinkAddress(url: string, failedPrefix: string, copy: (text: string) => Promise<void> = copyText): Promise<void> {
  try {
    await copy(url);
  } catch (error) {
    notify.error(failedPrefix + errorText(error));
  }
}

/** A link in a chat message: its context menu is the chat's `ChatLinkMenu`. */
export function ChatLink({
  href,
  className,
  onClick,
  children,
}: {
  href: string;
  className?: string;
  onClick?: (e: MouseEvent<HTMLAnchorElement>) => void;
  children: ReactNode;
}) {
  return (
    <a href={href} className={className} onClick={onClick} data-testid="chat-link">
      {children}
    </a>
  );
}

/** The context menu of every `ChatLink` inside `children` (one element); elsewhere no menu opens. */
export function ChatLinkMenu({ children }: { children: ReactElement }) {
  const { t } = useI18n();
  const [href, setHref] = useState('');
  const onContextMenu = (e: MouseEvent) => {
    const link = e.target instanceof Element ? e.target.closest('a[data-testid="chat-link"]') : null;
    const address = link?.getAttribute('href');
    if (!address) {
      e.preventDefault();
      return;
    }
    setHref(address);
  };
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild onContextMenu={onContextMenu}>
        {children}
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-50 min-w-44 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md">
          <ContextMenu.Item
            className="cursor-default rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent"
            onSelect={() => void copyLinkAddress(href, t('chat.copyLinkFailed'))}
            data-testid="chat-link-copy"
          >
            {t('chat.copyLinkAddress')}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
