// A toolbar row whose controls move into a "More" menu where room runs out,
// so every control stays reachable in a narrow pane. The row measures its
// controls (hidden ones stay mounted, out of the flow, so they keep their
// size and any dialog they own) and shows those of the highest priority that
// fit; the menu offers the rest in the row's order.
import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { DropdownMenu } from 'radix-ui';
import { MoreHorizontal } from 'lucide-react';
import { cn } from '@/lib/cn';
import { TooltipIconButton } from './tooltip';

export interface OverflowItem {
  key: string;
  /** Items of higher priority stay in the row longer. */
  priority: number;
  /** The control in the row. */
  inline: ReactNode;
  /** The same control as entries of the overflow menu. */
  menu: ReactNode;
  /** Neighbours in the menu of another group are set apart by a line. */
  group?: string;
}

/** The width the "More" button takes, with its gap. */
const MORE_WIDTH = 32;
/** A name that shortens with an ellipsis counts as at most this wide. */
const SHRINK_WIDTH = 96;

/**
 * Which items fit, given each one's width, the room left for them and
 * whether a "More" button must be paid for: all when all fit, else the
 * highest priorities that fit beside the button (a wide one skipped lets
 * narrower ones of lower priority in).
 */
export function fittingItems(items: readonly { key: string; priority: number; width: number }[], room: number, moreWidth = MORE_WIDTH): Set<string> {
  const total = items.reduce((sum, i) => sum + i.width, 0);
  if (total <= room) return new Set(items.map((i) => i.key));
  const shown = new Set<string>();
  let used = 0;
  for (const item of [...items].sort((a, b) => b.priority - a.priority)) {
    if (used + item.width > room - moreWidth) continue;
    used += item.width;
    shown.add(item.key);
  }
  return shown;
}

function outerWidth(el: Element): number {
  const style = getComputedStyle(el);
  if (style.display === 'none') return 0;
  const width = el.getBoundingClientRect().width + parseFloat(style.marginLeft || '0') + parseFloat(style.marginRight || '0');
  if ((el as HTMLElement).dataset.overflowSpacer !== undefined) return parseFloat(style.minWidth || '0') || 0;
  if ((el as HTMLElement).dataset.overflowShrink !== undefined) return Math.min(width, SHRINK_WIDTH);
  return width;
}

/**
 * The keys of the items shown in `row`: its children marked
 * `data-overflow-box` hold one element per item (`data-overflow-key`); other
 * children are fixed
 * (a child marked `data-overflow-spacer` counts at its minimum width, one
 * marked `data-overflow-shrink` at most SHRINK_WIDTH).
 */
export function useOverflow(row: RefObject<HTMLElement | null>, items: readonly OverflowItem[]): Set<string> {
  const [shown, setShown] = useState<Set<string>>(() => new Set(items.map((i) => i.key)));
  const signature = items.map((i) => `${i.key}:${i.priority}`).join('|');
  const priorities = useRef(items);
  priorities.current = items;
  const remeasure = useRef<() => void>(() => undefined);
  // The fixed controls change width as they change (a compile button that
  // becomes "Retry"): measured again after every render, which sets state only
  // when the fitting set changes.
  useLayoutEffect(() => remeasure.current());
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const measure = () => {
      const boxes = [...el.querySelectorAll<HTMLElement>(':scope > [data-overflow-box]')];
      if (boxes.length === 0) return;
      const style = getComputedStyle(el);
      const gap = parseFloat(style.columnGap || '0') || 0;
      let fixed = parseFloat(style.paddingLeft || '0') + parseFloat(style.paddingRight || '0');
      let children = 0;
      for (const child of el.children) {
        if ((child as HTMLElement).dataset.overflowMore !== undefined) continue;
        children++;
        if ((child as HTMLElement).dataset.overflowBox === undefined) fixed += outerWidth(child);
      }
      const widths = priorities.current.map((item) => {
        const node = el.querySelector<HTMLElement>(`:scope > [data-overflow-box] > [data-overflow-key="${CSS.escape(item.key)}"]`);
        const box = node?.parentElement;
        const boxGap = box ? parseFloat(getComputedStyle(box).columnGap || '0') || 0 : 0;
        const width = node ? node.scrollWidth || node.getBoundingClientRect().width : 0;
        return { key: item.key, priority: item.priority, width: width > 0 ? width + boxGap : 0 };
      });
      const room = el.clientWidth - fixed - gap * children;
      const next = fittingItems(widths, room);
      setShown((prev) => (prev.size === next.size && [...next].every((k) => prev.has(k)) ? prev : next));
    };
    remeasure.current = measure;
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => {
      observer.disconnect();
      remeasure.current = () => undefined;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [row, signature]);
  return shown;
}

/** The items in the row: those not shown stay mounted, out of sight and out of reach. */
export function OverflowItems({ items, shown, className }: { items: readonly OverflowItem[]; shown: Set<string>; className?: string }) {
  return (
    <div data-overflow-box className={cn('relative flex min-w-0 shrink-0 items-center', className)}>
      {items.map((item) => {
        const hidden = !shown.has(item.key);
        return (
          <div
            key={item.key}
            data-overflow-key={item.key}
            data-overflow-hidden={hidden || undefined}
            aria-hidden={hidden || undefined}
            inert={hidden}
            className={cn('flex shrink-0 items-center', hidden && 'invisible absolute left-0 top-0 w-max')}
          >
            {item.inline}
          </div>
        );
      })}
    </div>
  );
}

export const MENU_ITEM_CLASS =
  'flex cursor-default items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent [&_svg]:size-4 [&_svg]:text-muted-foreground';

/** "More": the items that do not fit, in the row's order; nothing when all fit. */
export function OverflowMenu({ items, shown, label, testId }: { items: readonly OverflowItem[]; shown: Set<string>; label: string; testId: string }) {
  const rest = items.filter((i) => !shown.has(i.key));
  if (rest.length === 0) return null;
  return (
    <div data-overflow-more className="flex shrink-0 items-center">
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <TooltipIconButton label={label} side="bottom" data-testid={testId}>
            <MoreHorizontal />
          </TooltipIconButton>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content
            align="end"
            sideOffset={4}
            collisionPadding={8}
            className="z-50 max-h-[var(--radix-dropdown-menu-content-available-height)] min-w-48 overflow-y-auto rounded-md border bg-popover p-1 text-popover-foreground shadow-md"
            data-testid={`${testId}-menu`}
          >
            {rest.map((item, i) => (
              <div key={item.key} data-overflow-entry={item.key}>
                {i > 0 && rest[i - 1]!.group !== item.group && <DropdownMenu.Separator className="my-1 h-px bg-border" />}
                {item.menu}
              </div>
            ))}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </div>
  );
}

/** A tick where a menu entry is on. */
export function MenuCheck({ on }: { on: boolean }) {
  return <span className="flex w-4 justify-center text-xs">{on ? '✓' : ''}</span>;
}

/** A choice of values as a submenu of the overflow menu (a select of the row). */
export function MenuChoices({
  label,
  value,
  choices,
  disabled,
  onChoose,
}: {
  label: string;
  value: string;
  choices: readonly { value: string; label: string }[];
  disabled?: boolean;
  onChoose(value: string): void;
}) {
  const current = choices.find((c) => c.value === value)?.label ?? value;
  return (
    <DropdownMenu.Sub>
      <DropdownMenu.SubTrigger className={MENU_ITEM_CLASS} disabled={disabled}>
        <span className="w-4" />
        {label}
        <span className="ml-auto pl-4 text-xs text-muted-foreground">{current}</span>
      </DropdownMenu.SubTrigger>
      <DropdownMenu.Portal>
        <DropdownMenu.SubContent collisionPadding={8} className="z-50 max-h-72 min-w-32 overflow-y-auto rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
          <DropdownMenu.RadioGroup value={value} onValueChange={onChoose}>
            {choices.map((c) => (
              <DropdownMenu.RadioItem key={c.value} value={c.value} className={MENU_ITEM_CLASS}>
                <MenuCheck on={c.value === value} />
                {c.label}
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.SubContent>
      </DropdownMenu.Portal>
    </DropdownMenu.Sub>
  );
}
