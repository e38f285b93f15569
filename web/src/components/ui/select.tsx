// The page's own drop-down: a thin wrapper over Radix Select (selectParts.tsx)
// with the flat look of the inputs, in place of the web view's native
// <select> (drawn by GTK with its own grey gradient and popup).
import { ChevronDown } from 'lucide-react';
import { cn } from '@/lib/cn';
import { laterModule } from '@/entry/later';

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

const TRIGGER_CLASS =
  'flex min-w-0 items-center justify-between gap-1.5 rounded-md border border-input bg-transparent text-left shadow-xs outline-none transition-[color,box-shadow] focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 data-[placeholder]:text-muted-foreground dark:bg-input/30 dark:hover:bg-input/50 [&_svg]:shrink-0';

const selectParts = laterModule(() => import('./selectParts'));

export function selectTriggerClass(size: SelectSize, className?: string): string {
  return cn(TRIGGER_CLASS, triggerSizes[size], className);
}

/**
 * Until its code has loaded, just after the first paint, the drop-down shows
 * as its closed self: the same box with the chosen option.
 */
export function Select(props: SelectProps) {
  const parts = selectParts.useLoaded();
  return parts ? <parts.RadixSelect {...props} /> : <ClosedSelect {...props} />;
}

function ClosedSelect({ value, options, label, title, size = 'default', className }: SelectProps) {
  return (
    <button type="button" aria-label={label} title={title} className={selectTriggerClass(size, className)}>
      <span className="min-w-0 truncate">{options.find((o) => o.value === value)?.label}</span>
      <ChevronDown className="size-3.5 opacity-50" />
    </button>
  );
}
