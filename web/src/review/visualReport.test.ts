import { describe, expect, it } from 'vitest';

import type { ChangeEntry, ProposalBuild, ProposalRecord, SourceBox, VisualReport } from '@/api/types';
import type { LegacyReview } from './reviewStore';
import type { ChangeBlock, ReviewRegion, VisualChangeItem } from './visualChanges';
import {
  boxesInRanges,
  itemAtPoint,
  regionExcerpt,
  runProposalReport,
  runVisualReport,
  stepSelection,
  type PublishedReport,
  type ReportInput,
  type ReportServices,
} from './visualReport';

const A = 'a'.repeat(40);
const B = 'b'.repeat(40);
const READY: VisualReport = { state: 'ready', generation: 'g1', main: 'main.tex', before: B, after: A, error: null };

const change = (path: string, extra: Partial<ChangeEntry> = {}): ChangeEntry => ({
  binary: false,
  kind: 'modified',
  newContent: 'new\n',
  oldContent: 'old\n',
  path,
  ...extra,
});
const review = (changes: ChangeEntry[], active = false): LegacyReview => ({ active, changes, revision: 'r' });
const box = (file: string, line: number, page: number, y: number): SourceBox => ({ file, line, page, x: 10, y, w: 100, h: 10 });

interface World {
  reports: VisualReport[];
  blocks: Record<string, ChangeBlock[]>;
  /** Boxes by "artifact:path:start-end". */
  boxes: Record<string, SourceBox[]>;
  failPdf?: string;
}

function services(world: World) {
  const calls: string[] = [];
  const open = new Set<number>();
  let nextDoc = 1;
  const s: ReportServices = {
    report: async () => {
      calls.push('report');
      return world.reports.length > 1 ? world.reports.shift()! : world.reports[0]!;
    },
    pdf: async (_p, id) => {
      calls.push(`pdf ${id.slice(0, 1)}`);
      if (world.failPdf) throw world.failPdf;
      return new Uint8Array([37, 80, 68, 70]);
    },
    locations: async (_p, id, path, r) => world.boxes[`${id.slice(0, 1)}:${path}:${r.start}-${r.end}`] ?? [],
    openDocument: async () => {
      const doc = nextDoc++;
      open.add(doc);
      return doc;
    },
    closeDocument: async (doc) => void open.delete(doc),
    reviewRegions: async (_doc, boxes) => boxes.map((b) => ({ page: b.page, x: b.x, y: b.y, w: b.w, h: b.h, text: `t${b.page}.${b.y}` })),
    diffBlocks: async (before) => world.blocks[before] ?? [],
    now: () => 0,
    log: (message) => void calls.push(message),
  };
  return { s, calls, open };
}

const input = (r: LegacyReview, extra: Partial<ReportInput> = {}): ReportInput => ({
  enabled: true,
  chatProjectId: 'p',
  documentProjectId: 'p',
  review: r,
  main: 'main.tex',
  dirty: false,
  ...extra,
});

async function run(world: World, given: ReportInput, signal = new AbortController().signal) {
  const { s, calls, open } = services(world);
  const states: VisualReport[] = [];
  let published: PublishedReport | null = null;
  await runVisualReport(s, given, signal, { setMetadata: (m) => states.push(m), publish: (p) => (published = p) });
  return { calls, open, states, published: published as PublishedReport | null };
}

describe('runVisualReport stops early without asking the host', () => {
  const cases: { name: string; given: ReportInput; last: VisualReport }[] = [
    { name: 'setting off', given: input(review([change('a.tex')]), { enabled: false }), last: { state: 'unavailable' } },
    { name: 'only PDF changes', given: input(review([change('out.PDF')])), last: { state: 'unavailable' } },
    { name: 'an active review', given: input(review([change('a.tex')], true)), last: { state: 'preparing' } },
    { name: 'projects differ', given: input(review([change('a.tex')]), { documentProjectId: 'q' }), last: { state: 'unavailable' } },
    { name: 'no chat project', given: input(review([change('a.tex')]), { chatProjectId: null }), last: { state: 'unavailable' } },
    { name: 'a dirty file: stale without a text', given: input(review([change('a.tex')]), { dirty: true }), last: { state: 'stale' } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const r = await run({ reports: [READY], blocks: {}, boxes: {} }, c.given);
      expect(r.calls).toEqual([]);
      expect(r.states[0]).toEqual({ state: 'preparing' });
      expect(r.states.at(-1)).toEqual(c.last);
      expect(r.published).toBeNull();
    });
  }
});

describe('runVisualReport maps the changes of a ready report', () => {
  const world = (): World => ({
    reports: [READY],
    blocks: {
      'intro-old\n': [
        { before: { start: 3, end: 3 }, after: { start: 3, end: 4 }, context: null },
        { before: { start: 9, end: 9 }, after: null, context: { start: 8, end: 8 } },
      ],
      'p1\n': [{ before: null, after: { start: 1, end: 1 }, context: null }],
    },
    boxes: {
      'b:intro.tex:3-3': [box('intro.tex', 3, 2, 100)],
      'a:intro.tex:3-4': [box('intro.tex', 3, 2, 100)],
      'b:intro.tex:9-9': [box('intro.tex', 9, 2, 300)],
      'a:intro.tex:8-8': [box('intro.tex', 8, 2, 280)],
      'a:first.tex:1-1': [box('first.tex', 1, 1, 50)],
    },
  });
  const changes = [
    change('refs.bib'),
    change('intro.tex', { oldContent: 'intro-old\n' }),
    change('figure.png', { binary: true, kind: 'added' }),
    change('first.tex', { oldContent: 'p1\n', kind: 'added' }),
  ];

  it('labels, qualities, ids and the reading order', async () => {
    const r = await run(world(), input(review(changes)));
    expect(r.published).not.toBeNull();
    const items = r.published!.items;
    expect(items.map((i) => [i.id, i.label, i.quality])).toEqual([
      ['g1:first.tex:0-0:1-1', 'Passage added', 'region'],
      ['g1:intro.tex:3-3:3-4', 'Passage modified', 'region'],
      ['g1:intro.tex:9-9:0-0', 'Passage deleted', 'adjacent'],
      ['g1:figure.png', 'Asset added', 'unplaced'],
      ['g1:refs.bib', 'File modified', 'unplaced'],
    ]);
    expect(items[1]!.before).toHaveLength(1);
    expect(r.published!.metadata).toEqual(READY);
    // The before and after documents stay open for the view; the log line counts placements.
    expect(r.open.size).toBe(2);
    expect(r.calls).toContain('Visual report mapped');
    expect(r.calls.filter((c) => c === 'report')).toHaveLength(2);
  });

  it('a report for another main file is shown but not mapped', async () => {
    const r = await run(world(), input(review(changes), { main: 'other.tex' }));
    expect(r.states.at(-1)).toEqual(READY);
    expect(r.calls).toEqual(['report']);
    expect(r.published).toBeNull();
  });

  it('a report whose generation moved while mapping is not published; the new record is shown', async () => {
    const moved: VisualReport = { ...READY, generation: 'g2', state: 'preparing' };
    const w = { ...world(), reports: [READY, moved] };
    const r = await run(w, input(review(changes)));
    expect(r.published).toBeNull();
    expect(r.states.at(-1)).toEqual(moved);
    expect(r.open.size).toBe(0);
  });

  it('a host refusal becomes "unavailable" with its text, and nothing stays open', async () => {
    const r = await run({ ...world(), failPdf: 'Review is no longer pending' }, input(review(changes)));
    expect(r.states.at(-1)).toEqual({ state: 'unavailable', error: 'Review is no longer pending' });
    expect(r.open.size).toBe(0);
  });

  it('an aborted run publishes nothing, sets nothing more and closes its documents', async () => {
    const controller = new AbortController();
    const w = world();
    const { s, open } = services(w);
    const states: VisualReport[] = [];
    let published = false;
    const slow: ReportServices = {
      ...s,
      diffBlocks: async (...args) => {
        controller.abort();
        return s.diffBlocks(...args);
      },
    };
    await runVisualReport(slow, input(review(changes)), controller.signal, {
      setMetadata: (m) => states.push(m),
      publish: () => (published = true),
    });
    expect(published).toBe(false);
    expect(states.at(-1)).toEqual(READY);
    expect(open.size).toBe(0);
  });
});

const item = (id: string, after: ReviewRegion[]): VisualChangeItem => ({
  id,
  reviewRevision: 'g',
  beforeArtifact: B,
  afterArtifact: A,
  path: 'a.tex',
  label: 'Passage added',
  ranges: [],
  before: [],
  after,
  quality: after.length ? 'region' : 'unplaced',
});
const region = (page: number, x: number, y: number, text = ''): ReviewRegion => ({ page, x, y, w: 10, h: 10, text });

describe('navigation', () => {
  const items = [item('1', [region(1, 0, 0)]), item('2', [region(2, 0, 0)]), item('3', [])];
  const cases: { name: string; selected: string | null; step: 1 | -1; expected: string }[] = [
    { name: '↓ with nothing selected selects item 1', selected: null, step: 1, expected: '1' },
    { name: '↑ with nothing selected selects the last item', selected: null, step: -1, expected: '3' },
    { name: '↓ after the last wraps to the first', selected: '3', step: 1, expected: '1' },
    { name: '↑ before the first wraps to the last', selected: '1', step: -1, expected: '3' },
    { name: '↓ moves on by one', selected: '1', step: 1, expected: '2' },
  ];
  for (const c of cases) it(c.name, () => expect(stepSelection(items, c.selected, c.step)).toBe(c.expected));
  it('nothing to select without items', () => expect(stepSelection([], null, 1)).toBeNull());

  it('a click selects the first item whose box holds the point, edges included', () => {
    const overlapping = [item('a', [region(1, 0, 0)]), item('b', [region(1, 5, 5)])];
    expect(itemAtPoint(overlapping, 1, 7, 7)?.id).toBe('a');
    expect(itemAtPoint(overlapping, 1, 15, 15)?.id).toBe('b');
    expect(itemAtPoint(overlapping, 1, 10, 0)?.id).toBe('a');
    expect(itemAtPoint(overlapping, 2, 7, 7)).toBeNull();
    expect(itemAtPoint(overlapping, 1, 16, 16)).toBeNull();
  });

  it('excerpts join distinct texts and are cut at 1,200 characters', () => {
    expect(regionExcerpt([region(1, 0, 0, 'x'), region(1, 0, 20, 'x'), region(1, 0, 40, 'y'), region(1, 0, 60)])).toBe('x y');
    expect(regionExcerpt([region(1, 0, 0, 'z'.repeat(1000)), region(1, 0, 9, 'w'.repeat(1000))])).toHaveLength(1200);
  });
});

describe('the proposal report', () => {
  const proposal = (changes: ChangeEntry[]): ProposalRecord => ({
    changes,
    chatId: 'c',
    conflicts: [],
    error: null,
    generation: 2,
    id: 'p1',
    parent: null,
    projectId: 'p',
    state: 'ready',
    threadId: null,
    turnId: null,
    workspaceId: 'w',
  });
  const build = (locations: SourceBox[]): ProposalBuild => ({
    artifactId: A,
    bytes: [37, 80, 68, 70],
    generation: 2,
    locations,
    projectId: 'p',
    proposalId: 'p1',
    threadId: null,
    workspaceId: 'w',
  });
  const blocks: ChangeBlock[] = [
    { before: { start: 2, end: 3 }, after: { start: 2, end: 2 }, context: null },
    { before: { start: 7, end: 7 }, after: null, context: { start: 6, end: 6 } },
  ];

  it('keeps the boxes of the file whose line lies in a block, bounds included', () => {
    const boxes = [box('a.tex', 1, 1, 0), box('a.tex', 2, 1, 10), box('a.tex', 3, 1, 20), box('a.tex', 7, 2, 0), box('b.tex', 2, 1, 0)];
    expect(boxesInRanges(boxes, 'a.tex', blocks, 'before').map((b) => b.line)).toEqual([2, 3, 7]);
    // A pure deletion has no after range and adds nothing there.
    expect(boxesInRanges(boxes, 'a.tex', blocks, 'after').map((b) => b.line)).toEqual([2]);
  });

  it('compiles the base side and maps every change on both builds', async () => {
    const asked: string[] = [];
    const opened: number[] = [];
    let next = 1;
    const report = await runProposalReport(
      {
        compileBase: async (_p, main) => {
          asked.push(main);
          return build([box('a.tex', 2, 1, 10), box('a.tex', 7, 2, 40)]);
        },
        openDocument: async () => next++,
        closeDocument: async () => undefined,
        reviewRegions: async (_d, boxes) => boxes.map((b) => ({ ...b, text: '' })),
        diffBlocks: async () => blocks,
      },
      proposal([change('a.tex'), change('pic.png', { binary: true })]),
      'main.tex',
      { bytes: new Uint8Array([1]), build: build([box('a.tex', 2, 1, 12)]) },
      new AbortController().signal,
      (doc) => opened.push(doc),
    );
    expect(asked).toEqual(['main.tex']);
    expect(opened).toEqual([1, 2]);
    expect(report?.docs).toEqual({ before: 1, after: 2 });
    expect(report?.cards.map((c) => [c.path, c.before.length, c.after.length])).toEqual([
      ['a.tex', 2, 1],
      ['pic.png', 0, 0],
    ]);
  });
});
