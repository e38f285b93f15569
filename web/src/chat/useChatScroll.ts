// The chat's viewport follows the newest message while `stick` holds (the
// reader has not scrolled away, or just sent or switched tabs).
import { useLayoutEffect, useRef, type DependencyList } from 'react';

export function useChatScroll(changes: DependencyList, tabId: string | null) {
  const stick = useRef(true);
  const viewport = useRef<HTMLDivElement>(null);
  // Another tab shows from its newest message, however it became the active
  // one (its strip, a chat resumed or created, the active one closed). Set
  // while rendering: the new tab's list reads it in its first layout effect,
  // before this hook's own effect runs.
  const shownTab = useRef(tabId);
  if (shownTab.current !== tabId) {
    shownTab.current = tabId;
    stick.current = true;
  }
  useLayoutEffect(() => {
    const el = viewport.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, changes); // eslint-disable-line react-hooks/exhaustive-deps
  return { stick, viewport };
}
