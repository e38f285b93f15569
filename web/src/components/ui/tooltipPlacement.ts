// Where a tooltip goes: on the asked side of its control, on the other side
// when that one has no room, and moved along so that it stays in the window.

export type TooltipSide = 'top' | 'bottom' | 'left' | 'right';

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Between the control and its tooltip. */
export const TOOLTIP_GAP = 6;
/** Kept free between a tooltip and the window's edge. */
export const TOOLTIP_MARGIN = 8;

const OPPOSITE: Record<TooltipSide, TooltipSide> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

function fits(side: TooltipSide, anchor: Box, size: { width: number; height: number }, view: { width: number; height: number }): boolean {
  switch (side) {
    case 'top':
      return anchor.top - TOOLTIP_GAP - size.height >= TOOLTIP_MARGIN;
    case 'bottom':
      return anchor.top + anchor.height + TOOLTIP_GAP + size.height <= view.height - TOOLTIP_MARGIN;
    case 'left':
      return anchor.left - TOOLTIP_GAP - size.width >= TOOLTIP_MARGIN;
    case 'right':
      return anchor.left + anchor.width + TOOLTIP_GAP + size.width <= view.width - TOOLTIP_MARGIN;
  }
}

function within(value: number, length: number, room: number): number {
  return Math.max(TOOLTIP_MARGIN, Math.min(value, room - TOOLTIP_MARGIN - length));
}

export function placeTooltip(
  anchor: Box,
  size: { width: number; height: number },
  view: { width: number; height: number },
  wanted: TooltipSide,
): { x: number; y: number; side: TooltipSide } {
  const side = fits(wanted, anchor, size, view) || !fits(OPPOSITE[wanted], anchor, size, view) ? wanted : OPPOSITE[wanted];
  let x: number;
  let y: number;
  if (side === 'top' || side === 'bottom') {
    x = within(anchor.left + (anchor.width - size.width) / 2, size.width, view.width);
    y = side === 'top' ? anchor.top - TOOLTIP_GAP - size.height : anchor.top + anchor.height + TOOLTIP_GAP;
  } else {
    x = side === 'left' ? anchor.left - TOOLTIP_GAP - size.width : anchor.left + anchor.width + TOOLTIP_GAP;
    y = within(anchor.top + (anchor.height - size.height) / 2, size.height, view.height);
  }
  return { x: Math.round(x), y: Math.round(y), side };
}
