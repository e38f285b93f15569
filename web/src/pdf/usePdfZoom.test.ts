import { beforeEach, describe, expect, it } from 'vitest';
import { clearViewStateMemory, pdfMemory } from '@/stores/pdf';
import { switchDocumentView } from './usePdfZoom';

describe('zoom memory across documents', () => {
  beforeEach(() => clearViewStateMemory());

  it('fits the width of a document never shown, and remembers the one left', () => {
    expect(switchDocumentView(null, { scale: 1, fitMode: 'fit-width' }, 'a')).toEqual({ fitMode: 'fit-width' });
    expect(switchDocumentView('a', { scale: 1.5, fitMode: null }, 'b')).toEqual({ fitMode: 'fit-width' });
    expect(pdfMemory.rememberedView('a')).toEqual({ scale: 1.5, fitMode: null });
  });

  it.each([
    ['a chosen scale', { scale: 1.25, fitMode: null }],
    ['a fit mode with the scale it had', { scale: 0.8, fitMode: 'fit-height' as const }],
  ])('restores %s when the document shows again', (_name, view) => {
    switchDocumentView('a', view, 'b');
    expect(switchDocumentView('b', { scale: 1, fitMode: 'fit-width' }, 'a')).toEqual(view);
    expect(pdfMemory.rememberedView('b')).toEqual({ scale: 1, fitMode: 'fit-width' });
  });

  it('remembers the document left when the pane shows none', () => {
    expect(switchDocumentView('a', { scale: 2, fitMode: null }, null)).toEqual({ fitMode: 'fit-width' });
    expect(switchDocumentView(null, { scale: 1, fitMode: 'fit-width' }, 'a')).toEqual({ scale: 2, fitMode: null });
  });
});
