// The page's own drop-down: a thin wrapper over Radix Select with the flat look
// of the inputs, in place of the web view's native <select> (drawn by GTK
// with its own grey gradient and popup).
import { Select as S } from 'radix-ui';
import { Check, ChevronDown } from 'lucide-react';
import { cn } from '@/lib/cn';

export interface SelectOption {
  /** Radix refuses the empty string as an item value; use a word of your own for "none". */
  value: string;
  label: string;
}

export type SelectSize = 'sm' | 'default';

export interface SelectProps {
  value: string;
  onValueChange(value: string): void;
  options: readonly SelectOption[];
  /** The accessible name (there is no visible label beside it). */
  label: string;
  title?: string;
  size?: SelectSize;
  className?: string;
  testId?: string;
}

const triggerSizes: Record<SelectSize, string> = {
  sm: 'h-7 px-2 text-xs',
  default: 'h-8 px-2.5 text-sm',
};

export function Select({ value, onValueChange, options, label, title, size = 'default', className, testId }: SelectProps) {
  return (
    <S.Root value={value} onValueChange={onValueChange}>
      <S.Trigger
        aria-label={label}
        title={title}
        data-testid={testId}
        data-value={value}
        className={cn(
          'flex min-w-0 items-center justify-between gap-1.5 rounded-md border border-input bg-transparent text-left shadow-xs outline-none transition-[color,box-shadow] focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 data-[placeholder]:text-muted-foreground dark:bg-input/30 dark:hover:bg-input/50 [&_svg]:shrink-0',
          triggerSizes[size],
          className,
        )}
      >
        <span className="min-w-0 truncate">
          <S.Value />
        </span>
        <S.Icon asChild>
          <ChevronDown className="size-3.5 opacity-50" />
        </S.Icon>
      </S.Trigger>
      <S.Portal>
        <S.Content
          position="popper"
          sideOffset={4}
          className="z-[10000] max-h-[var(--radix-select-content-available-height)] min-w-[var(--radix-select-trigger-width)] overflow-hidden rounded-md border bg-popover text-popover-foreground shadow-md"
          data-testid={testId ? `${testId}-options` : undefined}
        >
          <S.Viewport className="p-1">
            {options.map((option) => (
              <S.Item
                key={option.value}
                value={option.value}
                data-testid={testId ? `${testId}-option` : undefined}
                data-value={option.value}
                className={cn(
                  'relative flex cursor-default select-none items-center rounded-sm py-1.5 pl-2 pr-8 outline-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground',
                  size === 'sm' ? 'text-xs' : 'text-sm',
                )}
              >
                <S.ItemText>{option.label}</S.ItemText>
                <span className="absolute right-2 flex size-3.5 items-center justify-center">
                  <S.ItemIndicator>
                    <Check className="size-3.5" />
                  </S.ItemIndicator>
                </span>
              </S.Item>
            ))}
          </S.Viewport>
        </S.Content>
      </S.Portal>
    </S.Root>
  );
}
