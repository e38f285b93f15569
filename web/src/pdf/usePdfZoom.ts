// The pane's zoom: a scale or a fit mode, fitted again when the viewer or its
// first page changes size, and remembered per document across switches.
import { useEffect, useRef, useState } from 'react';
import { pdfMemory } from '@/stores/pdf';
import { clampScale, fitScale, type FitMode } from './zoom';

export interface DocumentView {
  scale?: number;
  fitMode: FitMode;
}

/**
 * On a switch from `previousKey` to `key`: remembers the view left and returns
 * the one to show, the document's remembered view or else fit to width.
 */
export function switchDocumentView(previousKey: string | null, left: { scale: number; fitMode: FitMode }, key: string | null): DocumentView {
  if (previousKey) pdfMemory.rememberView(previousKey, left.scale, left.fitMode);
  const stored = key ? pdfMemory.rememberedView(key) : undefined;
  return stored ? { scale: stored.scale, fitMode: stored.fitMode } : { fitMode: 'fit-width' };
}

export interface PdfZoom {
  scale: number;
  fitMode: FitMode;
  /** A select's value: the fit mode, or the scale while none. */
  value: string;
  /** A scale the viewer set itself (pinch, Ctrl+wheel) ends fitting. */
  setViewerScale(scale: number): void;
  setViewerSize(width: number, height: number): void;
  setFirstPage(width: number, height: number): void;
  /** A fit mode or a scale, as the zoom select's value. */
  zoomTo(value: string): void;
  zoomStep(step: number): void;
}

export function usePdfZoom(key: string | null): PdfZoom {
  const [scale, setScale] = useState(1);
  const [fitMode, setFitMode] = useState<FitMode>('fit-width');
  const [viewerSize, setViewerSize] = useState<{ width: number; height: number } | null>(null);
  const [firstPage, setFirstPage] = useState<{ width: number; height: number } | null>(null);

  // Document switch: remember the view left, restore the one shown.
  const previousKey = useRef<string | null>(null);
  const view = useRef({ scale, fitMode });
  view.current = { scale, fitMode };
  useEffect(() => {
    const next = switchDocumentView(previousKey.current, view.current, key);
    previousKey.current = key;
    if (next.scale !== undefined) setScale(next.scale);
    setFitMode(next.fitMode);
  }, [key]);

  // Fit.
  useEffect(() => {
    if (!fitMode || !viewerSize || !firstPage) return;
    setScale(fitScale(fitMode, viewerSize, firstPage));
  }, [fitMode, viewerSize, firstPage]);

  return {
    scale,
    fitMode,
    value: fitMode ?? String(scale),
    setViewerScale: (s) => {
      setFitMode(null);
      setScale(s);
    },
    setViewerSize: (width, height) => setViewerSize({ width, height }),
    setFirstPage: (width, height) => setFirstPage({ width, height }),
    zoomTo: (v) => {
      if (v === 'fit-width' || v === 'fit-height') setFitMode(v);
      else {
        setFitMode(null);
        setScale(Number(v));
      }
    },
    zoomStep: (step) => {
      setFitMode(null);
      setScale(clampScale(scale + step));
    },
  };
}
