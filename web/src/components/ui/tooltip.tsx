// Tooltips: a label shown beside a control while the pointer rests on it or
// the keyboard has focused it. The trigger is the child element itself, given
// a few more handlers, never a wrapper: a tooltip that is not showing costs
// nothing but those props, so the first screen renders no tooltip machinery.
import {
  cloneElement,
  forwardRef,
  isValidElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
  type SyntheticEvent,
} from 'react';
import { createPortal } from 'react-dom';
import { Button, type ButtonProps } from './button';
import { cn } from '@/lib/cn';
import { placeTooltip, type TooltipSide } from './tooltipPlacement';

export type { TooltipSide } from './tooltipPlacement';

// One tooltip shows at a time: showing one hides the one before.
let hideShown: (() => void) | null = null;

type TriggerProps = {
  ref?: Ref<HTMLElement>;
  'aria-describedby'?: string;
  onPointerMove?: (e: ReactPointerEvent<HTMLElement>) => void;
  onPointerLeave?: (e: ReactPointerEvent<HTMLElement>) => void;
  onPointerDown?: (e: ReactPointerEvent<HTMLElement>) => void;
  onClick?: (e: SyntheticEvent<HTMLElement>) => void;
  onFocus?: (e: FocusEvent<HTMLElement>) => void;
  onBlur?: (e: FocusEvent<HTMLElement>) => void;
};

// Both run: a menu's trigger prevents the default of its press, and the tooltip must still hide.
function chain<E extends SyntheticEvent>(theirs: ((e: E) => void) | undefined, ours: (e: E) => void): (e: E) => void {
  return (e) => {
    theirs?.(e);
    ours(e);
  };
}

function setRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === 'function') ref(value);
  else if (ref) (ref as { current: T | null }).current = value;
}

export function Tooltip({ content, children, side = 'top' }: { content: ReactNode; children: ReactNode; side?: TooltipSide }) {
  const [open, setOpen] = useState(false);
  const id = useId();
  const trigger = useRef<HTMLElement | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  // A press on the trigger focuses it: that focus is not a reason to show.
  const pressed = useRef(false);
  const visited = useRef(false);

  const hide = useCallback(() => setOpen(false), []);
  const show = useCallback(() => {
    if (hideShown !== hide) hideShown?.();
    hideShown = hide;
    setOpen(true);
  }, [hide]);
  useEffect(
    () => () => {
      if (hideShown === hide) hideShown = null;
    },
    [hide],
  );

  // Placed before the first paint, and again when the text changes.
  useLayoutEffect(() => {
    const node = box.current;
    const anchor = trigger.current;
    if (!open || !node || !anchor) return;
    const place = placeTooltip(
      anchor.getBoundingClientRect(),
      { width: node.offsetWidth, height: node.offsetHeight },
      { width: window.innerWidth, height: window.innerHeight },
      side,
    );
    node.style.left = `${place.x}px`;
    node.style.top = `${place.y}px`;
    node.dataset.side = place.side;
  }, [open, side, content]);

  // Escape, a scroll under the trigger or the trigger leaving the page hides it.
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      hide();
      // Aimed at the focused control, the key closes its tooltip only, not the dialog around it.
      if (trigger.current?.contains(document.activeElement)) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    const onScroll = (e: Event) => {
      if (e.target instanceof Node && trigger.current && e.target.contains(trigger.current)) hide();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('scroll', onScroll, { capture: true, passive: true });
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('scroll', onScroll, { capture: true });
    };
  }, [open, hide]);

  const theirRef = isValidElement<TriggerProps>(children) ? children.props.ref : undefined;
  const triggerRef = useCallback(
    (node: HTMLElement | null) => {
      trigger.current = node;
      setRef(theirRef, node);
    },
    [theirRef],
  );

  if (!isValidElement<TriggerProps>(children)) return children;
  const child = children as ReactElement<TriggerProps>;
  const theirs = child.props;
  const describedBy = [theirs['aria-describedby'], open ? id : undefined].filter(Boolean).join(' ') || undefined;

  return (
    <>
      {cloneElement(child, {
        ref: triggerRef,
        'aria-describedby': describedBy,
        onPointerMove: chain(theirs.onPointerMove, (e) => {
          // Once per visit: after a press hid it, moving on over the control does not bring it back.
          if (e.pointerType === 'touch' || pressed.current || visited.current) return;
          visited.current = true;
          show();
        }),
        onPointerLeave: chain(theirs.onPointerLeave, () => {
          visited.current = false;
          hide();
        }),
        onPointerDown: chain(theirs.onPointerDown, () => {
          pressed.current = true;
          const release = () => {
            pressed.current = false;
            document.removeEventListener('pointerup', release, true);
            document.removeEventListener('pointercancel', release, true);
          };
          document.addEventListener('pointerup', release, true);
          document.addEventListener('pointercancel', release, true);
          hide();
        }),
        onClick: chain(theirs.onClick, hide),
        onFocus: chain(theirs.onFocus, () => {
          if (!pressed.current) show();
        }),
        onBlur: chain(theirs.onBlur, hide),
      })}
      {open &&
        createPortal(
          <div
            ref={box}
            id={id}
            role="tooltip"
            data-testid="tooltip"
            // A long text wraps and stays inside the window rather than running off its edge.
            // It takes no pointer events: it never covers the control beside it.
            className="pointer-events-none fixed left-0 top-0 z-[10000] max-w-[min(24rem,calc(100vw-16px))] break-words rounded-md bg-foreground px-2 py-1 text-xs text-background shadow-md animate-in fade-in-0"
          >
            {content}
          </div>,
          document.body,
        )}
    </>
  );
}

export interface TooltipIconButtonProps extends ButtonProps {
  /** The tooltip, which is also the button's accessible label. */
  label: string;
  side?: TooltipSide;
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
