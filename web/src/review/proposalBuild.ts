// The compiled result of a chat's proposal: what the PDF pane shows while the
// chat has one. Builds are kept in one small page-wide cache by key (project,
// chat, main file); a build is current for one proposal id and generation,
// an answer that comes back for a proposal since discarded or moved on is
// dropped, and builds whose proposal is gone are cleaned away.
import type { ProposalBuild, ProposalFile, ProposalRecord } from '@/api/types';
import { decodeUtf8Strict, toByteArray } from '@/lib/bytes';

export const PROPOSAL_BUILD_LIMIT = 10;

export interface ProposalBuildRecord {
  proposal: ProposalRecord;
  main: string;
  build: ProposalBuild;
  bytes: Uint8Array;
}

export type ProposalBuildCache = Map<string, ProposalBuildRecord>;

/** One cache for the whole page; emptied when the document store resets. */
export const proposalBuilds: ProposalBuildCache = new Map();

/** States in which the agent or an application still changes the proposal. */
const BUSY_STATES = new Set(['running', 'repairing', 'applying']);

export function proposalBuildKey(projectId: string | null, proposal: ProposalRecord, tabId: string | null, main: string): string {
  return JSON.stringify([projectId, proposal.threadId ?? proposal.chatId ?? tabId, main]);
}

/** Stores a build as the newest entry; the oldest go beyond the limit. */
export function rememberBuild(cache: ProposalBuildCache, key: string, record: ProposalBuildRecord): void {
  cache.delete(key);
  cache.set(key, record);
  while (cache.size > PROPOSAL_BUILD_LIMIT) {
    const oldest = cache.keys().next().value as string;
    cache.delete(oldest);
  }
}

export function builtFor(record: ProposalBuildRecord | undefined, proposal: ProposalRecord): boolean {
  return !!record && record.proposal.id === proposal.id && record.proposal.generation === proposal.generation;
}

export interface BuildAttempt {
  proposalId: string;
  generation: number;
  busy: boolean;
  error: string | null;
}

/**
 * Whether a build should start by itself: a settled proposal and a main file,
 * no build yet for this id and generation, and no attempt at them running or
 * failed (a failure waits for the user's retry).
 */
export function needsBuild(
  proposal: ProposalRecord | null,
  main: string | null,
  record: ProposalBuildRecord | undefined,
  attempt: BuildAttempt | undefined,
): boolean {
  if (!proposal || !main || BUSY_STATES.has(proposal.state)) return false;
  if (builtFor(record, proposal)) return false;
  const same = attempt && attempt.proposalId === proposal.id && attempt.generation === proposal.generation;
  return !(same && (attempt.busy || attempt.error !== null));
}

/**
 * Whether an answer for `asked` is still wanted: the open project is the one
 * it was asked for, and the chat's proposal with that id is still listed at
 * that generation and was not set aside for a repair.
 */
export function answerWanted(
  asked: { projectId: string; proposal: ProposalRecord },
  openProjectId: string | null,
  listed: readonly ProposalRecord[],
): boolean {
  if (openProjectId !== asked.projectId) return false;
  const now = listed.find((p) => p.id === asked.proposal.id);
  return !!now && now.generation === asked.proposal.generation && now.state !== 'original';
}

/** Drops builds of other projects and of proposals neither listed nor the parent of a listed one. */
export function cleanBuilds(cache: ProposalBuildCache, projectId: string | null, listed: readonly ProposalRecord[]): void {
  const alive = new Set<string>();
  for (const p of listed) {
    alive.add(p.id);
    if (p.parent) alive.add(p.parent);
  }
  for (const [key, record] of [...cache]) {
    if (record.proposal.projectId !== projectId || !alive.has(record.proposal.id)) cache.delete(key);
  }
}

/** The record of an answer of `proposal_compile`. */
export function buildRecord(proposal: ProposalRecord, main: string, build: ProposalBuild): ProposalBuildRecord {
  return { proposal, main, build, bytes: toByteArray(build.bytes) };
}

/** The build's location on `page` nearest to the point (|dx| + |dy|), the earliest on ties. */
export function nearestLocation<T extends { page: number; x: number; y: number }>(
  locations: readonly T[],
  page: number,
  x: number,
  y: number,
): T | null {
  let best: T | null = null;
  let distance = Number.POSITIVE_INFINITY;
  for (const l of locations) {
    if (l.page !== page) continue;
    const d = Math.abs(y - l.y) + Math.abs(x - l.x);
    if (d < distance) {
      best = l;
      distance = d;
    }
  }
  return best;
}

export interface SourcePlace {
  file: string;
  line: number;
  column: number;
}

export interface LocationSources {
  /** The document store's project now. */
  projectId: () => string | null;
  /** `proposal_read` of the result side. */
  readResult: (proposal: ProposalRecord, path: string) => Promise<ProposalFile>;
  /** The project's current text of a file, or null when it has none. */
  projectText: (path: string) => string | null;
}

function decoded(bytes: number[]): string | null {
  try {
    return decodeUtf8Strict(Uint8Array.from(bytes));
  } catch {
    return null;
  }
}

/**
 * The project place of a position in a proposal's result build, only when the
 * project already holds exactly the proposal's version of that file: a jump
 * into the editor must not land on text the build did not come from.
 */
export async function proposalSourceLocation(
  record: ProposalBuildRecord,
  location: { file: string; line: number },
  sources: LocationSources,
): Promise<SourcePlace | null> {
  const projectId = sources.projectId();
  if (projectId !== record.proposal.projectId) return null;
  const answer = await sources.readResult(record.proposal, location.file);
  if (sources.projectId() !== projectId) return null;
  const current = sources.projectText(location.file);
  if (current === null || !answer.bytes) return null;
  if (decoded(answer.bytes) !== current) return null;
  return { file: location.file, line: location.line, column: 0 };
}
