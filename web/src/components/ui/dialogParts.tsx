// The dialog's Radix parts. They load after the first paint (see dialog.tsx):
// no screen shows a dialog before the user asks for one.
import { Dialog as D } from 'radix-ui';
import { X } from 'lucide-react';
import { cn } from '@/lib/cn';
import type { DialogContentProps } from './dialog';

export const DialogRoot = D.Root;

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
