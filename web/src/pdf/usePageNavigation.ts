// The toolbar's page navigation: the page shown, the page count and the page
// field, which shows the current page unless the user is typing in it.
import { useEffect, useRef, useState, type MutableRefObject } from 'react';

export interface PageNavigation {
  pageCount: number;
  setPageCount(count: number): void;
  currentPage: number;
  setCurrentPage(page: number): void;
  pageField: { editing: boolean; text: string };
  setPageField(field: { editing: boolean; text: string }): void;
  /** Set by the shown viewer: scrolls it to a page. */
  scrollToPageRef: MutableRefObject<((page: number) => void) | null>;
  /** Scrolls to page `n`, clamped to the document. */
  goToPage(n: number): void;
}

export function usePageNavigation(): PageNavigation {
  const [pageCount, setPageCount] = useState(0);
  const [currentPage, setCurrentPage] = useState(1);
  const [pageField, setPageField] = useState<{ editing: boolean; text: string }>({ editing: false, text: '1' });
  const scrollToPageRef = useRef<((page: number) => void) | null>(null);

  useEffect(() => {
    if (!pageField.editing) setPageField({ editing: false, text: String(currentPage) });
  }, [currentPage, pageField.editing]);

  const goToPage = (n: number) => {
    const page = Math.min(Math.max(1, n), Math.max(1, pageCount));
    scrollToPageRef.current?.(page);
  };
  return { pageCount, setPageCount, currentPage, setCurrentPage, pageField, setPageField, scrollToPageRef, goToPage };
}
