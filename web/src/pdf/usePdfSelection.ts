// Text selected in the PDF: its source place (asked again while the sources
// change) and what it attaches to a chat prompt. A document switch, and a
// proposal build of another key, clear it.
import { useEffect, useState } from 'react';
import type { ChatAttachment } from '@/stores/chat';
import { useContentGenerationWhile } from '@/stores/document';
import { contextLabel, type SourcePlace } from '@/stores/navigation';
import type { TextSelection } from './PdfViewer';

export interface PdfSelection {
  selection: TextSelection | null;
  selectionPlace: SourcePlace | null;
  setSelection(selection: TextSelection | null): void;
  /** Clears the selection and the page's own text selection. */
  clearSelections(): void;
  selectionAttachment(): ChatAttachment;
}

export interface PdfSelectionInput {
  key: string | null;
  resultKey: string | null;
  projectRoot: string | null;
  resolvePoint(page: number, x: number, y: number): Promise<SourcePlace | null>;
}

/** The chat attachment of text selected in the PDF, with its approximate source place. */
export function selectionAttachment(selection: TextSelection | null, place: SourcePlace | null): ChatAttachment {
  const where = place ? `near ${place.file}:${place.line}` : selection ? `PDF page ${selection.pageNumber}` : 'PDF';
  return {
    label: contextLabel(place, selection?.pageNumber ?? 1),
    filePath: place?.file ?? 'document.pdf',
    selectedText: `[Selected from PDF output, approximate source location: ${where}]\n${selection?.text ?? ''}`,
  };
}

export function usePdfSelection({ key, resultKey, projectRoot, resolvePoint }: PdfSelectionInput): PdfSelection {
  const [selection, setSelection] = useState<TextSelection | null>(null);
  const [selectionPlace, setSelectionPlace] = useState<SourcePlace | null>(null);
  // Edits move the selection's source place; with no selection they are not followed.
  const generation = useContentGenerationWhile(selection !== null);

  useEffect(() => {
    setSelection(null);
    setSelectionPlace(null);
  }, [key]);
  useEffect(() => {
    setSelection(null);
    setSelectionPlace(null);
  }, [resultKey]);

  useEffect(() => {
    setSelectionPlace(null);
    if (!selection || !projectRoot) return;
    let live = true;
    void resolvePoint(selection.pageNumber, selection.pdfX, selection.pdfY).then((place) => live && setSelectionPlace(place));
    return () => {
      live = false;
    };
  }, [selection, projectRoot, resolvePoint, generation]);

  return {
    selection,
    selectionPlace,
    setSelection,
    clearSelections: () => {
      setSelection(null);
      window.getSelection()?.removeAllRanges();
    },
    selectionAttachment: () => selectionAttachment(selection, selectionPlace),
  };
}
