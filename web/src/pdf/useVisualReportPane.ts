// The pane's side of a visual change report: its list (open again for every
// new report), the selected change (scrolled to) and stepping through changes.
import { useEffect, useState, type MutableRefObject } from 'react';
import type { VisualChangeReport } from '@/review/useVisualChangeReport';
import type { VisualChangeItem } from '@/review/visualChanges';
import { stepSelection } from '@/review/visualReport';

export interface VisualReportPane {
  listOpen: boolean;
  toggleList(): void;
  selectedItem: VisualChangeItem | null;
  selectItem(id: string): void;
  stepVisual(step: 1 | -1): void;
}

export function useVisualReportPane(visual: VisualChangeReport, scrollToPageRef: MutableRefObject<((page: number) => void) | null>): VisualReportPane {
  const [listOpen, setListOpen] = useState(true);
  // A new report opens its list again.
  useEffect(() => {
    if (visual.shown) setListOpen(true);
  }, [visual.shown, visual.metadata.generation, visual.metadata.after]);

  const selectItem = (id: string) => {
    visual.setSelected(id);
    setListOpen(true);
    const first = visual.items.find((i) => i.id === id)?.after[0];
    if (first) scrollToPageRef.current?.(first.page);
  };
  return {
    listOpen,
    toggleList: () => setListOpen((open) => !open),
    selectedItem: visual.items.find((i) => i.id === visual.selected) ?? null,
    selectItem,
    stepVisual: (step) => {
      visual.setShown(true);
      const id = stepSelection(visual.items, visual.selected, step);
      if (id) selectItem(id);
    },
  };
}
