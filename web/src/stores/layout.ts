// Workspace layout: whether the PDF pane is shown, and the pure sizing rules of
// the three panes (sizes are percentages of the row's width).
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

export const SIDEBAR = { id: 'sidebar', order: 0, defaultSize: 15, minSize: 10, maxSize: 25 } as const;
export const EDITOR_CHAT = { id: 'editor-chat', order: 1, minSize: 25 } as const;
export const PDF_PREVIEW = { id: 'pdf-preview', order: 2, defaultSize: 42.5, minSize: 25 } as const;
export const COLLAPSED_STRIP_PX = 48;
export const COLLAPSED_MIN = 2.5;
export const COLLAPSED_MAX = 18;
export const COLLAPSED_FALLBACK = 8;
export const SIDEBAR_ANIMATION_MS = 280;
// Inside the open sidebar: the files over the outline, a vertical split.
export const SIDEBAR_FILES = { id: 'sidebar-files', order: 0, defaultSize: 70, minSize: 15 } as const;
export const SIDEBAR_OUTLINE = { id: 'sidebar-outline', order: 1, defaultSize: 30, minSize: 10 } as const;
// The rail and the open sidebar fade into each other.
export const SIDEBAR_FADE_MS = 300;

// The sidebar never gets narrower than this while open: its header keeps three
// buttons and a short project name with its ellipsis readable.
export const SIDEBAR_MIN_PX = 180;

/** The middle pane's share: what the sidebar and the PDF pane (when shown) leave. */
export function editorChatDefaultSize(pdfVisible: boolean, sidebar: number = SIDEBAR.defaultSize): number {
  return 100 - sidebar - (pdfVisible ? PDF_PREVIEW.defaultSize : 0);
}

/** The open sidebar's minimum: 10 %, or 180 px of a narrow row, up to the maximum of 25 %. */
export function sidebarMinPercent(rowWidthPx: number): number {
  if (!(rowWidthPx > 0)) return SIDEBAR.minSize;
  return Math.min(SIDEBAR.maxSize, Math.max(SIDEBAR.minSize, (SIDEBAR_MIN_PX / rowWidthPx) * 100));
}

/** The sidebar's starting size: 15 %, or its minimum when that is larger. */
export function sidebarDefaultPercent(rowWidthPx: number): number {
  return Math.max(SIDEBAR.defaultSize, sidebarMinPercent(rowWidthPx));
}

/** The collapsed sidebar strip (48 px) as a percentage of the row's width. */
export function collapsedSizePercent(rowWidthPx: number): number {
  if (!(rowWidthPx > 0)) return COLLAPSED_FALLBACK;
  const pct = (COLLAPSED_STRIP_PX / rowWidthPx) * 100;
  return Math.min(COLLAPSED_MAX, Math.max(COLLAPSED_MIN, pct));
}

/** The ease of the sidebar animation: p² (3 − 2p) for p in 0..1. */
export function smoothstep(p: number): number {
  const t = Math.min(1, Math.max(0, p));
  return t * t * (3 - 2 * t);
}

export interface Visibility {
  codeVisible: boolean;
  pdfVisible: boolean;
}

/** Hiding the code while the PDF pane is hidden shows the PDF pane: never both hidden. */
export function withCodeVisible(v: Visibility, value: boolean): Visibility {
  return { codeVisible: value, pdfVisible: !value && !v.pdfVisible ? true : v.pdfVisible };
}

export function withPdfVisible(v: Visibility, value: boolean): Visibility {
  return { pdfVisible: value, codeVisible: !value && !v.codeVisible ? true : v.codeVisible };
}

export interface LayoutState {
  visible: boolean;
  toggle(): void;
  setVisible(value: boolean): void;
}

export const layoutStore = createStore<LayoutState>((set) => ({
  visible: true,
  toggle: () => set((s) => ({ visible: !s.visible })),
  setVisible: (value) => set({ visible: value }),
}));

export function useLayout<T>(selector: (s: LayoutState) => T): T {
  return useStore(layoutStore, selector);
}
