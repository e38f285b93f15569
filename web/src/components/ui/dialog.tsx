import type { ReactNode } from 'react';
import { Dialog as D } from 'radix-ui';
import { X } from 'lucide-react';
import { cn } from '@/lib/cn';
import { useOpenedOnce } from '@/entry/later';

/**
 * Every dialog here is opened by its owner's state. One that has never been
 * open renders nothing, so a screen's closed dialogs cost no start-up; once
 * opened it stays, and closes with its animation.
 */
export function Dialog(props: D.DialogProps) {
  const opened = useOpenedOnce(props.open === true);
  return opened ? <D.Root {...props} /> : null;
}
export const DialogClose = D.Close;

export interface DialogContentProps {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  className?: string;
  showClose?: boolean;
  closeLabel?: string;
  testId?: string;
  onOpenAutoFocus?: (e: Event) => void;
}

export function DialogContent({ title, description, children, className, showClose = true, closeLabel = 'Close', testId, onOpenAutoFocus }: DialogContentProps) {
  return (
    <D.Portal>
      <D.Overlay className="fixed inset-0 z-50 bg-black/40 backdrop-blur-[1px] data-[state=open]:animate-in" />
      <D.Content
        data-testid={testId}
        onOpenAutoFocus={onOpenAutoFocus}
        className={cn(
          'fixed left-1/2 top-1/2 z-50 grid w-full max-w-[calc(100%-2rem)] -translate-x-1/2 -translate-y-1/2 gap-4 rounded-xl border bg-popover p-6 text-popover-foreground shadow-2xl sm:max-w-md',
          className,
        )}
      >
        <div className="flex flex-col gap-1.5 pr-6">
          <D.Title className="text-base font-semibold leading-none tracking-tight">{title}</D.Title>
          {description ? (
            <D.Description className="text-sm text-muted-foreground">{description}</D.Description>
          ) : (
            <D.Description className="sr-only">{title}</D.Description>
          )}
        </div>
        {children}
        {showClose && (
          <D.Close
            aria-label={closeLabel}
            className="absolute right-4 top-4 rounded-sm p-0.5 text-muted-foreground opacity-70 transition-opacity hover:opacity-100 focus-visible:ring-2 focus-visible:ring-ring/50 outline-none"
          >
            <X className="size-4" />
          </D.Close>
        )}
      </D.Content>
    </D.Portal>
  );
}

export function DialogFooter({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn('flex flex-col-reverse gap-2 sm:flex-row sm:justify-end', className)}>{children}</div>;
}
