// A link in the chat with a context menu whose one entry copies its address.
import type { MouseEvent, ReactNode } from 'react';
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

export function LinkWithCopyMenu({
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
  const { t } = useI18n();
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <a href={href} className={className} onClick={onClick} data-testid="chat-link">
          {children}
        </a>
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
