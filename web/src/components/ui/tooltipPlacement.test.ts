import { describe, expect, it } from 'vitest';
import { placeTooltip, TOOLTIP_GAP as G, TOOLTIP_MARGIN as M, type TooltipSide } from './tooltipPlacement';

const view = { width: 800, height: 600 };
const size = { width: 100, height: 20 };
// A 28 px square control.
const at = (left: number, top: number) => ({ left, top, width: 28, height: 28 });

describe('placeTooltip', () => {
  const cases: [string, ReturnType<typeof at>, TooltipSide, { x: number; y: number; side: TooltipSide }][] = [
    ['above, centred', at(400, 300), 'top', { x: 364, y: 300 - G - 20, side: 'top' }],
    ['below, centred', at(400, 300), 'bottom', { x: 364, y: 328 + G, side: 'bottom' }],
    ['to the right, centred', at(400, 300), 'right', { x: 428 + G, y: 304, side: 'right' }],
    ['to the left, centred', at(400, 300), 'left', { x: 400 - G - 100, y: 304, side: 'left' }],
    ['no room above: below instead', at(400, 10), 'top', { x: 364, y: 38 + G, side: 'bottom' }],
    ['no room below: above instead', at(400, 570), 'bottom', { x: 364, y: 570 - G - 20, side: 'top' }],
    ['no room on the right: on the left', at(700, 300), 'right', { x: 700 - G - 100, y: 304, side: 'left' }],
    ['no room on the left: on the right', at(20, 300), 'left', { x: 48 + G, y: 304, side: 'right' }],
    ['at the left edge: moved along into the window', at(0, 300), 'top', { x: M, y: 300 - G - 20, side: 'top' }],
    ['at the right edge: moved along into the window', at(780, 300), 'bottom', { x: 800 - M - 100, y: 328 + G, side: 'bottom' }],
    ['at the bottom edge, to the side: moved up', at(400, 590), 'right', { x: 428 + G, y: 600 - M - 20, side: 'right' }],
  ];
  it.each(cases)('%s', (_name, anchor, side, expected) => {
    expect(placeTooltip(anchor, size, view, side)).toEqual(expected);
  });

  it('keeps the asked side when neither side has room', () => {
    const tall = { width: 100, height: 400 };
    expect(placeTooltip(at(400, 300), tall, view, 'top').side).toBe('top');
    expect(placeTooltip(at(400, 300), tall, view, 'bottom').side).toBe('bottom');
  });

  it('never starts left of the margin, even when wider than the window', () => {
    const wide = { width: 900, height: 20 };
    expect(placeTooltip(at(400, 300), wide, view, 'top').x).toBe(M);
  });
});
