import { forwardRef, type ReactNode } from 'react';
import { Tooltip as T } from 'radix-ui';
import { Button, type ButtonProps } from './button';
import { cn } from '@/lib/cn';

export const TooltipProvider = T.Provider;

export function Tooltip({ content, children, side = 'top' }: { content: ReactNode; children: ReactNode; side?: 'top' | 'bottom' | 'left' | 'right' }) {
  return (
    <T.Root>
      <T.Trigger asChild>{children}</T.Trigger>
      <T.Portal>
        <T.Content
          side={side}
          sideOffset={6}
          // A long text wraps and stays inside the window rather than running off its edge.
          collisionPadding={8}
          className="z-[10000] max-w-[min(24rem,calc(100vw-16px))] break-words rounded-md bg-foreground px-2 py-1 text-xs text-background shadow-md animate-in fade-in-0"
        >
          {content}
        </T.Content>
      </T.Portal>
    </T.Root>
  );
}

export interface TooltipIconButtonProps extends ButtonProps {
  /** The tooltip, which is also the button's accessible label. */
  label: string;
  side?: 'top' | 'bottom' | 'left' | 'right';
}

export const TooltipIconButton = forwardRef<HTMLButtonElement, TooltipIconButtonProps>(function TooltipIconButton(
  { label, side, className, variant = 'ghost', size = 'icon-sm', ...props },
  ref,
) {
  return (
    <Tooltip content={label} side={side}>
      <Button ref={ref} aria-label={label} variant={variant} size={size} className={cn('text-muted-foreground hover:text-foreground', className)} {...props} />
    </Tooltip>
  );
});
