// The drop-down's Radix parts. They load after the first paint (see select.tsx).
import { Select as S } from 'radix-ui';
import { Check, ChevronDown } from 'lucide-react';
import { cn } from '@/lib/cn';
import { selectTriggerClass, type SelectProps } from './select';

export function RadixSelect({ value, onValueChange, options, label, title, size = 'default', className, testId }: SelectProps) {
  return (
    <S.Root value={value} onValueChange={onValueChange}>
      <S.Trigger
        aria-label={label}
        title={title}
        data-testid={testId}
        data-value={value}
        className={selectTriggerClass(size, className)}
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
