import { Suspense, type ReactNode } from 'react';
import type { Dialog as D } from 'radix-ui';
import { cn } from '@/lib/cn';
import { laterModule, useOpenedOnce } from '@/entry/later';

const dialogParts = laterModule(() => import('./dialogParts'));

/**
 * Every dialog here is opened by its owner's state. One that has never been
 * open renders nothing, so a screen's closed dialogs cost no start-up, and
 * their code loads after the first paint; once opened a dialog stays, and
 * closes with its animation.
 */
export function Dialog(props: D.DialogProps) {
  const opened = useOpenedOnce(props.open === true);
  return opened ? (
    <Suspense fallback={null}>
      <DialogRoot {...props} />
    </Suspense>
  ) : null;
}

function DialogRoot(props: D.DialogProps) {
  const { DialogRoot: Root } = dialogParts.read();
  return <Root {...props} />;
}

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

export function DialogContent(props: DialogContentProps) {
  const { DialogContent: Content } = dialogParts.read();
  return <Content {...props} />;
}

export function DialogFooter({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn('flex flex-col-reverse gap-2 sm:flex-row sm:justify-end', className)}>{children}</div>;
}
