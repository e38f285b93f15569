// The active tab's messages, windowed: only those near the viewport are
// mounted, the rest are spacers of their measured (or estimated) height.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { ArrowDown } from 'lucide-react';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import type { ChatMessage } from '@/stores/chat';
import { repairNoteLabels } from './activity';
import { markdownClient } from './markdownClient';
import { markdownOf, MessageView } from './MessageView';
import { OVERSCAN, aheadOrder, coverRange, entryHeight, growRange, heightCache, itemHeights, layoutOffsets, nearBottom, placeAt, storeSizes, topOfPlace, visibleRange, type Place, type Range, type SlotSize } from './virtualList';

export const MESSAGE_WINDOW = 60;
/** Pixels beyond each edge of the viewport whose messages are parsed ahead. */
const AHEAD = OVERSCAN * 3;
/** Pixels of margin mounted at each end per frame once the view is covered. */
const GROW = 300;
/** The margins wait until the view has not moved for this long: a fast scroll would pass them by. */
const SETTLE_MS = 100;
const STICK_DISTANCE = 48;

// Measured message heights, kept across tabs and remounts.
const heights = heightCache();

/**
 * The tab's messages: the last 60 at first, 60 more per request, the view held
 * in place meanwhile. Only the messages near the viewport are mounted; the rest
 * are spacers of their measured (or estimated) height, and the reader's place
 * is kept as a message and how far into it the view starts, which survives
 * heights changing above it. While `stick` holds the view follows the bottom.
 *
 * Heights come from a ResizeObserver's entries, after the platform's own
 * layout; the place is taken and put back from the offsets alone. So a frame
 * asks for no layout of its own unless the view has to move.
 *
 * A move mounts only what the view itself shows before it paints; the margins
 * around it fill a little per frame after. So a fast scroll mounts the
 * messages it shows, not every one it passes, and no frame mounts many.
 */
export function MessageList({
  messages,
  viewport,
  stick,
}: {
  messages: ChatMessage[];
  viewport: React.RefObject<HTMLDivElement | null>;
  stick: React.RefObject<boolean>;
}) {
  const { t } = useI18n();
  const shown = useMemo(() => messages.filter((m) => m.type !== 'reasoning'), [messages]);
  const [first, setFirst] = useState<number | null>(null);
  useEffect(() => {
    if (first === null && shown.length > 0) setFirst(Math.max(0, shown.length - MESSAGE_WINDOW));
  }, [first, shown.length]);
  const start = first ?? Math.max(0, shown.length - MESSAGE_WINDOW);
  const items = useMemo(() => shown.slice(start), [shown, start]);

  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  // Bumped whenever a measured height changes, so the offsets are taken again.
  const [measured, setMeasured] = useState(0);
  // The messages mounted, first and last. By message, so messages revealed or
  // measured above leave what is mounted alone.
  const [span, setSpan] = useState<{ first: string; last: string } | null>(null);
  const place = useRef<Place | null>(null);
  const viewHeight = useRef(0);
  // The scroll position the place was taken at or last put the view at: any
  // other means the reader (or a script) scrolled, and that place wins.
  const placedAt = useRef<number | null>(null);
  // The list's top in the viewport's content, below what precedes it there.
  const listTop = useRef(0);
  // Scrolled away from the newest messages: offer the way back.
  const [away, setAway] = useState(false);

  const ids = useMemo(() => items.map((m) => m.id), [items]);
  const kinds = useMemo(() => items.map((m) => m.type), [items]);
  const indexOf = useMemo(() => new Map(ids.map((id, i) => [id, i])), [ids]);
  const offsets = useMemo(() => layoutOffsets(itemHeights(heights, width, ids, kinds)), [ids, kinds, width, measured]);
  const range = spanRange(indexOf, span, ids.length);

  // Everything the handlers below need of the latest render.
  const latest = useRef({ ids, offsets, range, width });
  latest.current = { ids, offsets, range, width };

  const readListTop = () => {
    const el = viewport.current;
    const content = box.current;
    if (el && content) listTop.current = content.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
  };

  /** Takes the reader's place at `scrollTop` from the offsets (which match what the page shows). */
  const remember = (scrollTop: number, list = latest.current.ids, at = latest.current.offsets, top = listTop.current) => {
    place.current = placeAt(list, at, scrollTop - top);
    placedAt.current = scrollTop;
  };

  const mount = (next: Range, now: boolean) => {
    const { ids: list, range: mounted } = latest.current;
    if (next.first === mounted.first && next.last === mounted.last) return;
    const chosen = next.last > next.first ? { first: list[next.first], last: list[next.last - 1] } : null;
    if (now) flushSync(() => setSpan(chosen));
    else setSpan(chosen);
  };

  /** Mounts what the view from `scrollTop` shows; with `now`, before this frame paints. */
  const follow = (el: HTMLElement, scrollTop: number, now: boolean) => {
    const { offsets: at, range: mounted } = latest.current;
    viewHeight.current = el.clientHeight;
    const top = scrollTop - listTop.current;
    const needed = visibleRange(at, top, viewHeight.current, 0);
    mount(coverRange(mounted, needed, visibleRange(at, top, viewHeight.current)), now);
  };

  /** The heights of the mounted messages but `skip`, read from the page (a layout, if one is due). */
  const mountedSizes = (skip?: ReadonlySet<string>): SlotSize[] => {
    const sizes: SlotSize[] = [];
    for (const child of box.current?.children ?? []) {
      const slot = child as HTMLElement;
      if (slot.dataset.id !== undefined && !skip?.has(slot.dataset.id)) sizes.push(slotSize(slot, slot.getBoundingClientRect().height));
    }
    return sizes;
  };

  /**
   * Reads the heights of the mounted messages before the frame paints: those
   * just mounted were placed by estimates, and one whose tree arrived since it
   * was measured may have changed, so part of the view would show blank for a
   * frame. The view is put back and what it then reaches mounted, a few rounds
   * at most.
   */
  const measureMounted = () => {
    for (let round = 0; round < 3; round++) {
      const w = latest.current.width;
      if (w <= 0 || !storeSizes(heights, w, mountedSizes())) return;
      flushSync(() => setMeasured((n) => n + 1));
    }
  };

  // The margins around the view, filled one step per frame once it has painted.
  const growing = useRef<{ frame: number; timer: number } | null>(null);
  const movedAt = useRef(0);
  const grow = () => {
    const el = viewport.current;
    if (!el || !box.current) return;
    if (performance.now() - movedAt.current < SETTLE_MS) {
      scheduleGrow();
      return;
    }
    const { offsets: at, range: mounted } = latest.current;
    const top = (placedAt.current ?? el.scrollTop) - listTop.current;
    mount(growRange(at, mounted, visibleRange(at, top, viewHeight.current), GROW), false);
  };
  const scheduleGrow = () => {
    if (growing.current) return;
    const step = { frame: 0, timer: 0 };
    growing.current = step;
    step.frame = requestAnimationFrame(() => {
      step.timer = window.setTimeout(() => {
        growing.current = null;
        grow();
      });
    });
  };
  useEffect(scheduleGrow);
  useEffect(
    () => () => {
      if (!growing.current) return;
      cancelAnimationFrame(growing.current.frame);
      clearTimeout(growing.current.timer);
      growing.current = null;
    },
    [],
  );

  // After messages or heights changed: the view back at the bottom or at the
  // reader's place, moved within the same update so no frame shows it jump.
  const before = useRef<{ ids: string[] | null; offsets: number[] | null; listTop: number }>({ ids: null, offsets: null, listTop: 0 });
  useLayoutEffect(() => {
    const el = viewport.current;
    const was = before.current;
    if (!el || !box.current || (was.ids === ids && was.offsets === offsets)) return;
    // What precedes the list (the reveal button, the empty state) goes with the messages.
    if (was.ids !== ids) readListTop();
    before.current = { ids, offsets, listTop: listTop.current };
    if (stick.current) {
      el.scrollTop = el.scrollHeight;
      placedAt.current = el.scrollTop;
      follow(el, placedAt.current, false);
      return;
    }
    if (!place.current) {
      // Never placed (the view left the bottom before any message showed): the place is where it is.
      remember(el.scrollTop);
      follow(el, el.scrollTop, false);
      return;
    }
    const known = placedAt.current;
    const target = () => (place.current ? topOfPlace(indexOf, offsets, place.current) : null);
    let want = target();
    if (want === null || (known !== null && Math.abs(listTop.current + want - known) < 1)) {
      // In place; what the view shows may still have changed size.
      follow(el, known ?? el.scrollTop, false);
      return;
    }
    // A scroll of the reader's not reported yet: their place, in the layout it was made in.
    const now = el.scrollTop;
    if (known === null || Math.abs(now - known) >= 1) {
      if (was.ids && was.offsets) remember(now, was.ids, was.offsets, was.listTop);
      want = target();
      if (want === null) return;
    }
    if (Math.abs(now - (listTop.current + want)) >= 1) el.scrollTop = listTop.current + want;
    placedAt.current = el.scrollTop;
    follow(el, placedAt.current, false);
  });

  // The Markdown of the messages the next scroll reaches, parsed before they mount.
  useEffect(() => {
    const labels = repairNoteLabels(t);
    const top = (!stick.current && place.current ? topOfPlace(indexOf, offsets, place.current) : null) ?? Number.POSITIVE_INFINITY;
    const near = visibleRange(offsets, top, viewHeight.current, AHEAD);
    const texts = aheadOrder(near, range).map((i) => markdownOf(items[i], labels));
    markdownClient.prefetch(texts.filter((text): text is string => text !== null));
  }, [items, indexOf, offsets, range.first, range.last, stick, t]);

  // One observer for the viewport, the list and every mounted message.
  const observer = useRef<ResizeObserver | null>(null);
  const onResize = (entries: ResizeObserverEntry[]) => {
    const el = viewport.current;
    const content = box.current;
    if (!el || !content) return;
    // Layout is fresh here, so these reads cost nothing.
    readListTop();
    let w = latest.current.width;
    let viewResized = false;
    const sizes: SlotSize[] = [];
    for (const entry of entries) {
      const target = entry.target as HTMLElement;
      if (target === content) w = Math.round(entry.contentRect.width);
      else if (target === el) viewResized = true;
      else if (target.dataset.id !== undefined) sizes.push(slotSize(target, entryHeight(entry, () => target.getBoundingClientRect().height)));
    }
    const widthChanged = w !== latest.current.width;
    // Messages whose height the new width left alone report nothing.
    if (widthChanged) sizes.push(...mountedSizes(new Set(sizes.map((size) => size.id))));
    let changed = storeSizes(heights, w, sizes) || widthChanged;
    if (changed) {
      // The layout effect puts the view back.
      flushSync(() => {
        setWidth(w);
        setMeasured((n) => n + 1);
      });
    } else if (viewResized && stick.current) {
      el.scrollTop = el.scrollHeight;
      placedAt.current = el.scrollTop;
    }
    if (viewResized) {
      follow(el, el.scrollTop, true);
      changed = true;
    }
    // What that mounted is measured before this frame paints too.
    if (changed) measureMounted();
  };
  const observe = () => (observer.current ??= new ResizeObserver((entries) => onResize(entries)));
  const observeSlot = useCallback((slot: HTMLDivElement | null) => {
    if (!slot) return;
    const o = observe();
    o.observe(slot);
    return () => o.unobserve(slot);
  }, []);

  useEffect(() => {
    const el = viewport.current;
    const content = box.current;
    if (!el || !content) return;
    const o = observe();
    o.observe(content);
    o.observe(el);
    for (const child of content.children) if ((child as HTMLElement).dataset.id !== undefined) o.observe(child);
    // Taken in the frame's animation callbacks, which run after its scroll
    // events and before it paints: the view is mounted where the frame shows
    // it, also when a script moved it again after the event.
    let pending = 0;
    const onFrame = () => {
      pending = 0;
      const top = el.scrollTop;
      movedAt.current = performance.now();
      // Only a scroll away from where the list put the view is the reader's:
      // the echo of our own move may come after content grew below it.
      if (placedAt.current === null || Math.abs(top - placedAt.current) >= 1) {
        stick.current = nearBottom(top, el.clientHeight, el.scrollHeight, STICK_DISTANCE);
        setAway(!stick.current);
        remember(top);
      }
      follow(el, top, true);
      measureMounted();
    };
    const onScroll = () => {
      pending ||= requestAnimationFrame(onFrame);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      cancelAnimationFrame(pending);
      el.removeEventListener('scroll', onScroll);
      o.disconnect();
      observer.current = null;
    };
  }, [viewport, stick]);

  return (
    <div className="flex flex-col" data-testid="chat-messages">
      {start > 0 && (
        <Button
          size="sm"
          variant="ghost"
          className="self-center text-xs"
          onClick={() => {
            const el = viewport.current;
            if (el && !stick.current && (place.current === null || placedAt.current !== el.scrollTop)) remember(el.scrollTop);
            setFirst(Math.max(0, start - MESSAGE_WINDOW));
          }}
          data-testid="chat-show-earlier"
        >
          {t('chat.showEarlier', { count: start })}
        </Button>
      )}
      <div ref={box}>
        <div style={{ height: offsets[range.first] }} />
        {items.slice(range.first, range.last).map((m) => (
          <div key={m.id} ref={observeSlot} data-id={m.id} data-kind={m.type} className="pt-3">
            <MessageView message={m} />
          </div>
        ))}
        <div style={{ height: offsets[items.length] - offsets[range.last] }} />
      </div>
      {away && items.length > 0 && (
        <div className="pointer-events-none sticky bottom-0 z-10 h-0">
          <Button
            size="sm"
            variant="secondary"
            className="pointer-events-auto absolute bottom-2 left-1/2 -translate-x-1/2 rounded-full text-xs shadow-md"
            onClick={() => {
              const el = viewport.current;
              stick.current = true;
              setAway(false);
              if (el) el.scrollTop = el.scrollHeight;
            }}
            data-testid="chat-jump-latest"
          >
            <ArrowDown className="size-3.5" /> {t('chat.jumpToLatest')}
          </Button>
        </div>
      )}
    </div>
  );
}

/** A mounted message's size; one still showing its raw text is a draft, kept out of the estimates. */
function slotSize(slot: HTMLElement, height: number): SlotSize {
  const { id, kind } = slot.dataset;
  return { id: id as string, kind, height, draft: slot.querySelector('[data-parsed="false"]') !== null };
}

/** The indexes of the mounted span; nothing when it is unset or its messages are gone. */
function spanRange(indexOf: ReadonlyMap<string, number>, span: { first: string; last: string } | null, count: number): Range {
  const first = span ? indexOf.get(span.first) : undefined;
  const last = span ? indexOf.get(span.last) : undefined;
  return first === undefined || last === undefined || last < first ? { first: count, last: count } : { first, last: last + 1 };
}
