import { describe, expect, it } from 'vitest';

import type { ProposalBuild, ProposalFile, ProposalRecord } from '@/api/types';
import {
  PROPOSAL_BUILD_LIMIT,
  answerWanted,
  buildRecord,
  cleanBuilds,
  nearestLocation,
  needsBuild,
  proposalBuildKey,
  proposalSourceLocation,
  rememberBuild,
  type ProposalBuildCache,
} from './proposalBuild';

const PROJECT = 'project-1';

function proposal(id: string, generation = 1, extra: Partial<ProposalRecord> = {}): ProposalRecord {
  return {
    changes: [],
    chatId: 'chat-' + id,
    conflicts: [],
    error: null,
    generation,
    id,
    parent: null,
    projectId: PROJECT,
    state: 'ready',
    threadId: 'thread-' + id,
    turnId: null,
    workspaceId: id,
    ...extra,
  };
}

function build(p: ProposalRecord): ProposalBuild {
  return {
    artifactId: 'a'.repeat(40),
    bytes: [37, 80, 68, 70],
    generation: p.generation,
    locations: [],
    projectId: p.projectId,
    proposalId: p.id,
    threadId: p.threadId,
    workspaceId: p.id,
  };
}

describe('the result build cache', () => {
  it('keys by project, chat and main file', () => {
    expect(proposalBuildKey(PROJECT, proposal('p'), 'tab', 'main.tex')).toBe('["project-1","thread-p","main.tex"]');
    expect(proposalBuildKey(PROJECT, proposal('p', 1, { threadId: null }), 'tab', 'main.tex')).toBe(
      '["project-1","chat-p","main.tex"]',
    );
    expect(proposalBuildKey(PROJECT, proposal('p', 1, { threadId: null, chatId: null }), 'tab', 'a.tex')).toBe(
      '["project-1","tab","a.tex"]',
    );
  });

  it('evicts the oldest on the eleventh build; a rebuilt key becomes the newest', () => {
    const cache: ProposalBuildCache = new Map();
    const put = (n: number) => rememberBuild(cache, `k${n}`, buildRecord(proposal(`p${n}`), 'main.tex', build(proposal(`p${n}`))));
    for (let n = 1; n <= PROPOSAL_BUILD_LIMIT; n++) put(n);
    put(1); // moved to the end: k2 is now the oldest
    put(PROPOSAL_BUILD_LIMIT + 1);
    expect(cache.size).toBe(PROPOSAL_BUILD_LIMIT);
    expect(cache.has('k2')).toBe(false);
    expect(cache.has('k1')).toBe(true);
    expect([...cache.keys()].at(-1)).toBe(`k${PROPOSAL_BUILD_LIMIT + 1}`);
    expect(cache.get('k1')!.bytes).toEqual(Uint8Array.from([37, 80, 68, 70]));
  });

  const p = proposal('p', 2);
  const record = buildRecord(p, 'main.tex', build(p));
  const cases: {
    name: string;
    proposal: ProposalRecord | null;
    main: string | null;
    built: boolean;
    attempt?: { proposalId: string; generation: number; busy: boolean; error: string | null };
    expected: boolean;
  }[] = [
    { name: 'a settled proposal without a build', proposal: p, main: 'main.tex', built: false, expected: true },
    { name: 'the same generation built', proposal: p, main: 'main.tex', built: true, expected: false },
    { name: 'a new generation', proposal: proposal('p', 3), main: 'main.tex', built: true, expected: true },
    { name: 'still running', proposal: proposal('p', 3, { state: 'running' }), main: 'main.tex', built: false, expected: false },
    { name: 'no main file', proposal: p, main: null, built: false, expected: false },
    { name: 'no proposal', proposal: null, main: 'main.tex', built: false, expected: false },
    {
      name: 'a failed attempt waits for a retry',
      proposal: p,
      main: 'main.tex',
      built: false,
      attempt: { proposalId: 'p', generation: 2, busy: false, error: 'boom' },
      expected: false,
    },
    {
      name: 'a build already under way',
      proposal: p,
      main: 'main.tex',
      built: false,
      attempt: { proposalId: 'p', generation: 2, busy: true, error: null },
      expected: false,
    },
    {
      name: 'a failure of an older generation does not hold a new one',
      proposal: proposal('p', 3),
      main: 'main.tex',
      built: false,
      attempt: { proposalId: 'p', generation: 2, busy: false, error: 'boom' },
      expected: true,
    },
  ];
  it.each(cases)('builds by itself: $name', ({ proposal: current, main, built, attempt, expected }) => {
    expect(needsBuild(current, main, built ? record : undefined, attempt)).toBe(expected);
  });

  it('drops late answers', () => {
    const asked = { projectId: PROJECT, proposal: proposal('p', 2) };
    expect(answerWanted(asked, PROJECT, [proposal('p', 2)])).toBe(true);
    expect(answerWanted(asked, 'other', [proposal('p', 2)])).toBe(false);
    expect(answerWanted(asked, PROJECT, [])).toBe(false); // discarded
    expect(answerWanted(asked, PROJECT, [proposal('p', 3)])).toBe(false); // the agent ran again
    expect(answerWanted(asked, PROJECT, [proposal('p', 2, { state: 'original' })])).toBe(false); // set aside for a repair
  });

  it('cleans builds of other projects and of proposals gone, keeping a repaired parent', () => {
    const cache: ProposalBuildCache = new Map();
    const put = (key: string, rec: ProposalRecord) => rememberBuild(cache, key, buildRecord(rec, 'main.tex', build(rec)));
    put('parent', proposal('parent'));
    put('gone', proposal('gone'));
    put('elsewhere', proposal('x', 1, { projectId: 'other' }));
    put('child', proposal('child'));
    cleanBuilds(cache, PROJECT, [proposal('child', 0, { parent: 'parent' })]);
    expect([...cache.keys()]).toEqual(['parent', 'child']);
  });
});

describe('proposalSourceLocation', () => {
  const p = proposal('p');
  const record = buildRecord(p, 'main.tex', build(p));
  const file = (text: string | null): ProposalFile => ({
    bytes: text === null ? null : [...new TextEncoder().encode(text)],
    files: [],
    generation: 1,
    projectId: PROJECT,
    proposalId: 'p',
    threadId: null,
    workspaceId: 'p',
  });
  const cases: {
    name: string;
    open: string[];
    result: string | null;
    project: string | null;
    expected: boolean;
  }[] = [
    { name: 'the project holds the proposal version', open: [PROJECT, PROJECT], result: 'same\n', project: 'same\n', expected: true },
    { name: 'the project holds another version', open: [PROJECT, PROJECT], result: 'new\n', project: 'old\n', expected: false },
    { name: 'the project lacks the file', open: [PROJECT, PROJECT], result: 'new\n', project: null, expected: false },
    { name: 'the result side lacks the file', open: [PROJECT, PROJECT], result: null, project: 'x', expected: false },
    { name: 'another project is open', open: ['other', 'other'], result: 'same', project: 'same', expected: false },
    { name: 'the project changed while reading', open: [PROJECT, 'other'], result: 'same', project: 'same', expected: false },
  ];
  it.each(cases)('$name', async ({ open, result, project, expected }) => {
    let calls = 0;
    const place = await proposalSourceLocation(record, { file: 'intro.tex', line: 7 }, {
      projectId: () => open[Math.min(calls++, open.length - 1)]!,
      readResult: async () => file(result),
      projectText: () => project,
    });
    expect(place).toEqual(expected ? { file: 'intro.tex', line: 7, column: 0 } : null);
  });
});

describe('nearestLocation', () => {
  const at = (line: number, page: number, x: number, y: number) => ({ file: 'a.tex', line, page, x, y, w: 10, h: 10 });
  const locations = [at(1, 1, 0, 0), at(2, 1, 100, 100), at(3, 2, 0, 0), at(4, 1, 50, 50), at(5, 1, 50, 50)];
  it.each([
    ['the nearest by |dx| + |dy| on the page', 1, 90, 95, 2],
    ['the earliest on a tie', 1, 50, 50, 4],
    ['only boxes of that page', 2, 300, 300, 3],
  ] as const)('%s', (_name, page, x, y, line) => {
    expect(nearestLocation(locations, page, x, y)?.line).toBe(line);
  });
  it('none on a page without boxes', () => expect(nearestLocation(locations, 3, 0, 0)).toBeNull());
});
