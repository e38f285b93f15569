// Export: the dialog works on the PDF shown when it opened, and lets it go
// when it closes.
import { useState } from 'react';

export interface PdfExport {
  open: boolean;
  bytes: Uint8Array | null;
  /** Opens the dialog for `shown`; nothing without a PDF. */
  start(shown: Uint8Array | null): void;
  onOpenChange(open: boolean): void;
}

export function usePdfExport(): PdfExport {
  const [open, setOpen] = useState(false);
  const [bytes, setBytes] = useState<Uint8Array | null>(null);
  return {
    open,
    bytes,
    start: (shown) => {
      if (!shown) return;
      setBytes(shown);
      setOpen(true);
    },
    onOpenChange: (next) => {
      setOpen(next);
      if (!next) setBytes(null);
    },
  };
}
