// The PDF pane's visual change report: runs the report whenever what it
// depends on changes (aborting the run before), holds the published after
// PDF and both worker documents until the next run, and polls a ready report
// so a review that turns stale without an event is noticed.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import type { VisualReport } from '@/api/types';
import { createLogger } from '@/entry/log';
import { getMupdfClient } from '@/pdf/mupdfClient';
import { chatStore } from '@/stores/chat';
import { useReview } from './reviewStore';
import { useCompile } from '@/stores/compile';
import { useContentGenerationWhile, useDocument } from '@/stores/document';
import { useSettings } from '@/stores/settings';
import { ReviewDiffClient } from './diffClient';
import { POLL_MS, runVisualReport, VisualReviewApi, type ReportDocs, type ReportServices } from './visualReport';
import type { VisualChangeItem } from './visualChanges';

const log = createLogger('visual-review');

export function reportServices(): ReportServices {
  const mupdf = getMupdfClient();
  return {
    ...VisualReviewApi,
    openDocument: (bytes) => mupdf.openDocument(bytes),
    closeDocument: (doc) => mupdf.closeDocument(doc),
    reviewRegions: (doc, boxes) => mupdf.reviewRegions(doc, boxes),
    diffBlocks: (before, after, signal) => ReviewDiffClient.diffBlocks(before, after, signal),
    now: () => performance.now(),
    log: (message, data) => log.info(message, data),
  };
}

export interface VisualChangeReport {
  metadata: VisualReport;
  items: VisualChangeItem[];
  shown: boolean;
  setShown(shown: boolean): void;
  selected: string | null;
  setSelected(id: string | null): void;
  bytes: Uint8Array | null;
  docs: ReportDocs | null;
  active: boolean;
}

interface Held {
  projectId: string;
  bytes: Uint8Array;
  docs: ReportDocs;
}

const noItems: VisualChangeItem[] = [];

export function useVisualChangeReport(main: string | null, enabled = true): VisualChangeReport {
  const setting = useSettings((s) => s.visualChangeReports);
  const chatProjectId = useStore(chatStore, (s) => s.projectId);
  const review = useReview((s) => s.review);
  const documentProjectId = useDocument((s) => s.projectId);
  const dirty = useDocument((s) => s.files.some((f) => f.isDirty));
  const pdfRevision = useCompile((s) => s.pdfRevision);
  const on = enabled && setting;

  const [metadata, setMetadata] = useState<VisualReport>({ state: 'unavailable' });
  const [items, setItems] = useState<VisualChangeItem[]>(noItems);
  const [held, setHeld] = useState<Held | null>(null);
  const [shown, setShown] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const autoOpened = useRef<string | null>(null);

  // Dirty files and edits only matter while a report could be shown.
  const watching = on && review.changes.length > 0;
  const dirtyKey = watching ? dirty : false;
  const generationKey = useContentGenerationWhile(watching);

  useEffect(() => {
    const controller = new AbortController();
    const services = reportServices();
    let mine: ReportDocs | null = null;
    setHeld(null);
    // The same empty list: every compile runs this, and a new one would render the whole pane again.
    setItems(noItems);
    if (!on) {
      autoOpened.current = null;
      setShown(false);
    }
    void runVisualReport(
      services,
      { enabled: on, chatProjectId, documentProjectId, review, main, dirty: dirtyKey },
      controller.signal,
      {
        setMetadata: (m) => !controller.signal.aborted && setMetadata(m),
        publish: (report) => {
          if (controller.signal.aborted) {
            void services.closeDocument(report.docs.before).catch(() => undefined);
            void services.closeDocument(report.docs.after).catch(() => undefined);
            return;
          }
          mine = report.docs;
          setMetadata(report.metadata);
          setHeld({ projectId: report.projectId, bytes: report.bytes, docs: report.docs });
          setItems(report.items);
          const key = JSON.stringify([report.projectId, report.metadata.generation, report.metadata.after]);
          if (autoOpened.current !== key) {
            autoOpened.current = key;
            setShown(true);
            setSelected(null);
          }
        },
      },
    );
    return () => {
      controller.abort();
      if (mine) {
        void services.closeDocument(mine.before).catch(() => undefined);
        void services.closeDocument(mine.after).catch(() => undefined);
      }
    };
  }, [on, chatProjectId, documentProjectId, review, main, pdfRevision, dirtyKey, generationKey]);

  // A ready report is asked again every ten seconds; failures keep the last state.
  const polling = on && !!chatProjectId && metadata.state === 'ready';
  useEffect(() => {
    if (!polling || !chatProjectId) return;
    let live = true;
    const timer = setInterval(() => {
      VisualReviewApi.report(chatProjectId).then(
        (reply) => {
          if (!live || reply.state === 'ready') return;
          setHeld(null);
          setItems(noItems);
          setMetadata(reply);
        },
        () => undefined,
      );
    }, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [polling, chatProjectId]);

  const active =
    on &&
    shown &&
    !review.active &&
    !!held &&
    chatProjectId === documentProjectId &&
    held.projectId === chatProjectId &&
    metadata.state === 'ready' &&
    metadata.main === main;

  return {
    metadata,
    items,
    shown,
    setShown,
    selected,
    setSelected,
    bytes: held?.bytes ?? null,
    docs: held?.docs ?? null,
    active,
  };
}
