// The visual change report of a pending review: one run fetches the host's
// report, opens both builds in the MuPDF worker, places every changed
// passage on them and publishes the list only when the report is still the
// same afterwards. The proposal variant compares a proposal's base and
// result builds the same way. Both take their services as arguments so the
// order of steps can be tested without a host or a worker.
import type { ChangeEntry, ProposalBuild, ProposalRecord, SourceBox, VisualReport } from '@/api/types';
import { projectService } from '@/entry/commands';
import type { Region } from '@/pdf/geometry';
import type { LegacyReview } from './reviewStore';
import { toByteArray } from '@/lib/bytes';
import {
  mergeOverlappingChanges,
  orderChangeItems,
  type ChangeBlock,
  type LineRange,
  type ReviewRegion,
  type VisualChangeItem,
} from './visualChanges';

export const POLL_MS = 10_000;
export const EXCERPT_LIMIT = 1200;

export const VisualReviewApi = {
  report: (projectId: string) => projectService(projectId, 'visual_report', {}) as Promise<VisualReport>,
  pdf: async (projectId: string, artifactId: string) =>
    toByteArray((await projectService(projectId, 'visual_pdf', { artifactId })) as number[]),
  locations: (projectId: string, artifactId: string, path: string, range: LineRange) =>
    projectService(projectId, 'visual_locations', { artifactId, path, start: range.start, end: range.end }) as Promise<
      SourceBox[]
    >,
};

export interface ReportServices {
  report(projectId: string): Promise<VisualReport>;
  pdf(projectId: string, artifactId: string): Promise<Uint8Array>;
  locations(projectId: string, artifactId: string, path: string, range: LineRange): Promise<SourceBox[]>;
  openDocument(bytes: Uint8Array): Promise<number>;
  closeDocument(doc: number): Promise<void>;
  reviewRegions(doc: number, boxes: Region[]): Promise<ReviewRegion[]>;
  diffBlocks(before: string, after: string, signal: AbortSignal): Promise<ChangeBlock[]>;
  now(): number;
  log(message: string, data: Record<string, number>): void;
}

export interface ReportInput {
  /** The setting is on and the pane is not showing a proposal's build. */
  enabled: boolean;
  chatProjectId: string | null;
  documentProjectId: string | null;
  review: LegacyReview;
  main: string | null;
  dirty: boolean;
}

export interface ReportDocs {
  before: number;
  after: number;
}

export interface PublishedReport {
  projectId: string;
  metadata: VisualReport;
  items: VisualChangeItem[];
  bytes: Uint8Array;
  docs: ReportDocs;
}

export interface ReportSink {
  setMetadata(metadata: VisualReport): void;
  publish(report: PublishedReport): void;
}

class Aborted extends Error {}

/** Changes the visual report can place: every change but PDF files. */
export function placeableChanges(review: LegacyReview): ChangeEntry[] {
  return review.changes.filter((c) => !c.path.toLowerCase().endsWith('.pdf'));
}

const rangeId = (r: LineRange | null) => (r ? `${r.start}-${r.end}` : '0-0');

export function passageLabel(block: ChangeBlock): string {
  if (block.before && block.after) return 'Passage modified';
  return block.before ? 'Passage deleted' : 'Passage added';
}

/**
 * One run of the report. Sets the metadata as it learns it and publishes
 * the placed items at the end, unless `signal` aborts it first; documents it
 * opened and did not publish are closed.
 */
export async function runVisualReport(
  services: ReportServices,
  input: ReportInput,
  signal: AbortSignal,
  sink: ReportSink,
): Promise<void> {
  const check = () => {
    if (signal.aborted) throw new Aborted();
  };
  sink.setMetadata({ state: 'preparing' });
  if (!input.enabled) {
    sink.setMetadata({ state: 'unavailable' });
    return;
  }
  const changes = placeableChanges(input.review);
  if (input.review.active) {
    sink.setMetadata({ state: 'preparing' });
    return;
  }
  const projectId = input.chatProjectId;
  if (!projectId || projectId !== input.documentProjectId || changes.length === 0) {
    sink.setMetadata({ state: 'unavailable' });
    return;
  }
  if (input.dirty) {
    sink.setMetadata({ state: 'stale' });
    return;
  }
  const opened: number[] = [];
  let published = false;
  try {
    const started = services.now();
    const first = await services.report(projectId);
    check();
    sink.setMetadata(first);
    if (first.state !== 'ready' || first.main !== input.main || !first.before || !first.after) return;
    const generation = first.generation ?? '';
    const [beforeBytes, afterBytes] = await Promise.all([
      services.pdf(projectId, first.before),
      services.pdf(projectId, first.after),
    ]);
    check();
    const before = await services.openDocument(beforeBytes);
    opened.push(before);
    // The worker takes the bytes it opens; the display keeps its own copy.
    const after = await services.openDocument(afterBytes.slice());
    opened.push(after);
    check();

    const mappingStarted = services.now();
    const items: VisualChangeItem[] = [];
    const base = { reviewRevision: generation, beforeArtifact: first.before, afterArtifact: first.after };
    for (const change of changes) {
      const blocks =
        change.binary || !change.path.endsWith('.tex')
          ? []
          : await services.diffBlocks(change.oldContent ?? '', change.newContent ?? '', signal);
      check();
      if (blocks.length === 0) {
        items.push({
          ...base,
          id: `${generation}:${change.path}`,
          path: change.path,
          label: `${change.binary ? 'Asset' : 'File'} ${change.kind}`,
          ranges: [],
          before: [],
          after: [],
          quality: 'unplaced',
        });
        continue;
      }
      for (const block of blocks) {
        const beforeRegions = block.before
          ? await services.reviewRegions(before, await services.locations(projectId, first.before, change.path, block.before))
          : [];
        check();
        const afterRange = block.after ?? block.context;
        const afterRegions = afterRange
          ? await services.reviewRegions(after, await services.locations(projectId, first.after, change.path, afterRange))
          : [];
        check();
        items.push({
          ...base,
          id: `${generation}:${change.path}:${rangeId(block.before)}:${rangeId(block.after)}`,
          path: change.path,
          label: passageLabel(block),
          ranges: [block],
          before: beforeRegions,
          after: afterRegions,
          quality: afterRegions.length === 0 ? 'unplaced' : block.after ? 'region' : 'adjacent',
        });
      }
    }
    const ordered = orderChangeItems(mergeOverlappingChanges(items));

    const second = await services.report(projectId);
    check();
    if (second.state !== 'ready' || second.generation !== first.generation || second.after !== first.after) {
      sink.setMetadata(second);
      return;
    }
    published = true;
    sink.publish({ projectId, metadata: first, items: ordered, bytes: afterBytes, docs: { before, after } });
    const placed = ordered.filter((i) => i.quality !== 'unplaced').length;
    services.log('Visual report mapped', {
      durationMs: Math.round(services.now() - started),
      mappingMs: Math.round(services.now() - mappingStarted),
      placed,
      unplaced: ordered.length - placed,
    });
  } catch (error) {
    if (!(error instanceof Aborted) && !signal.aborted) sink.setMetadata({ state: 'unavailable', error: failureText(error) });
  } finally {
    if (!published) for (const doc of opened) void services.closeDocument(doc).catch(() => undefined);
  }
}

/** A host refusal is its text; a failure of the page or a worker reads "Error: <message>". */
export function failureText(error: unknown): string {
  return typeof error === 'string' ? error : String(error);
}

// --- navigation -------------------------------------------------------------

/** The item after (step 1) or before (step -1) the selected one, cyclically; with none selected the first or the last. */
export function stepSelection(items: readonly VisualChangeItem[], selected: string | null, step: 1 | -1): string | null {
  if (items.length === 0) return null;
  const at = items.findIndex((i) => i.id === selected);
  if (at < 0) return (step === 1 ? items[0] : items[items.length - 1])!.id;
  return items[(at + step + items.length) % items.length]!.id;
}

/** The first item with an after box on `page` holding the point, edges included. */
export function itemAtPoint(items: readonly VisualChangeItem[], page: number, x: number, y: number): VisualChangeItem | null {
  return (
    items.find((i) => i.after.some((r) => r.page === page && x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h)) ??
    null
  );
}

/** The distinct texts of a side's regions, joined and cut to the excerpt limit. */
export function regionExcerpt(regions: readonly ReviewRegion[]): string {
  const texts: string[] = [];
  for (const r of regions) if (r.text && !texts.includes(r.text)) texts.push(r.text);
  return texts.join(' ').slice(0, EXCERPT_LIMIT);
}

export function distinctPages(regions: readonly ReviewRegion[]): number[] {
  return [...new Set(regions.map((r) => r.page))];
}

// --- proposal report ---------------------------------------------------------

export interface ProposalCard {
  path: string;
  before: ReviewRegion[];
  after: ReviewRegion[];
}

export interface ProposalReport {
  docs: ReportDocs;
  cards: ProposalCard[];
}

export interface ProposalReportServices {
  compileBase(proposal: ProposalRecord, main: string): Promise<ProposalBuild>;
  openDocument(bytes: Uint8Array): Promise<number>;
  closeDocument(doc: number): Promise<void>;
  reviewRegions(doc: number, boxes: Region[]): Promise<ReviewRegion[]>;
  diffBlocks(before: string, after: string, signal: AbortSignal): Promise<ChangeBlock[]>;
}

const within = (line: number, range: LineRange | null) => !!range && line >= range.start && line <= range.end;

/** The build's boxes of `path` whose line lies in some block's range of one side. */
export function boxesInRanges(
  locations: readonly SourceBox[],
  path: string,
  blocks: readonly ChangeBlock[],
  side: 'before' | 'after',
): SourceBox[] {
  return locations.filter((b) => b.file === path && blocks.some((k) => within(b.line, k[side])));
}

/**
 * Compares a proposal's base and result builds file by file. The documents
 * it opens are handed over with the report; `onOpened` learns of each so the
 * caller can close them when it leaves, published or not.
 */
export async function runProposalReport(
  services: ProposalReportServices,
  proposal: ProposalRecord,
  main: string,
  result: { bytes: Uint8Array; build: ProposalBuild },
  signal: AbortSignal,
  onOpened: (doc: number) => void,
): Promise<ProposalReport | null> {
  const base = await services.compileBase(proposal, main);
  if (signal.aborted) return null;
  const before = await services.openDocument(toByteArray(base.bytes));
  onOpened(before);
  const after = await services.openDocument(result.bytes.slice());
  onOpened(after);
  const cards: ProposalCard[] = [];
  for (const change of proposal.changes) {
    if (signal.aborted) return null;
    const blocks = change.binary ? [] : await services.diffBlocks(change.oldContent ?? '', change.newContent ?? '', signal);
    const beforeBoxes = boxesInRanges(base.locations, change.path, blocks, 'before');
    const afterBoxes = boxesInRanges(result.build.locations, change.path, blocks, 'after');
    const beforeRegions = beforeBoxes.length ? await services.reviewRegions(before, beforeBoxes) : [];
    const afterRegions = afterBoxes.length ? await services.reviewRegions(after, afterBoxes) : [];
    cards.push({ path: change.path, before: beforeRegions, after: afterRegions });
  }
  return signal.aborted ? null : { docs: { before, after }, cards };
}
