// The composer's height: grows with its text up to a limit, or the height
// the user dragged (or stepped with the arrow keys) its handle to.
import { useLayoutEffect, useRef, useState } from 'react';

export const MIN_INPUT = 56;
const AUTO_INPUT_MAX = 128;

export interface ComposerHeight {
  input: React.RefObject<HTMLTextAreaElement | null>;
  setManualHeight(height: number | null): void;
  /** Between the minimum and 70% of the panel. */
  clampHeight(height: number): number;
}

export function useComposerHeight(draft: string, expanded: boolean): ComposerHeight {
  const input = useRef<HTMLTextAreaElement>(null);
  const [manualHeight, setManualHeight] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    if (manualHeight !== null) {
      el.style.height = `${manualHeight}px`;
      return;
    }
    el.style.height = 'auto';
    el.style.height = `${Math.min(AUTO_INPUT_MAX, Math.max(MIN_INPUT, el.scrollHeight))}px`;
  }, [draft, expanded, manualHeight]);

  const clampHeight = (h: number) => {
    const parent = input.current?.closest('[data-composer]')?.parentElement?.parentElement;
    const max = parent ? parent.clientHeight * 0.7 : 400;
    return Math.max(MIN_INPUT, Math.min(h, Math.max(MIN_INPUT, max)));
  };
  return { input, setManualHeight, clampHeight };
}
