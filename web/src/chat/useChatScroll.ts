// The chat's viewport follows the newest message while `stick` holds (the
// reader has not scrolled away, or just sent or switched tabs).
import { useLayoutEffect, useRef, type DependencyList } from 'react';

export function useChatScroll(changes: DependencyList) {
  const stick = useRef(true);
  const viewport = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = viewport.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, changes); // eslint-disable-line react-hooks/exhaustive-deps
  return { stick, viewport };
}
