// Forward search: the box of the PDF that a requested source line produced,
// through SyncTeX for the compiled document, or through the stored locations
// of a visual report's build. A newer run voids an older one.
import { useEffect, useState } from 'react';
import { invokeCommand } from '@/entry/commands';
import { useContentGenerationWhile } from '@/stores/document';
import { useNavigation, type NavigationRequest } from '@/stores/navigation';
import type { SourceBox } from '@/api/types';
import type { ProposalBuildRecord } from '@/review/proposalBuild';
import { VisualReviewApi } from '@/review/visualReport';
import { pdfRevision } from './revision';

export type { SourceBox };

export interface ForwardSearchInput {
  projectRoot: string | null;
  mainFile: string | null;
  activeFilePath: string | null;
  data: Uint8Array | null;
  enabled: boolean;
  /** With both, a visual report's after build is shown: its stored locations answer. */
  projectId?: string | null;
  artifactId?: string | null;
}

/**
 * The box spanning every box of `chosen`'s line on its page within its height
 * (a heading's number and title are two): the whole typeset line is marked.
 */
export function wholeLine(boxes: readonly SourceBox[], chosen: SourceBox): SourceBox {
  const same = boxes.filter(
    (b) => b.file === chosen.file && b.line === chosen.line && b.page === chosen.page && b.y <= chosen.y + chosen.h && b.y + b.h >= chosen.y,
  );
  const left = Math.min(chosen.x, ...same.map((b) => b.x));
  const top = Math.min(chosen.y, ...same.map((b) => b.y));
  const right = Math.max(chosen.x + chosen.w, ...same.map((b) => b.x + b.w));
  const bottom = Math.max(chosen.y + chosen.h, ...same.map((b) => b.y + b.h));
  return { ...chosen, x: left, y: top, w: right - left, h: bottom - top };
}

/** The box whose line is nearest the requested one, then the earliest by page and y; its whole line. */
export function nearestToLine(boxes: readonly SourceBox[], line: number): SourceBox | null {
  const sorted = [...boxes].sort((a, b) => Math.abs(a.line - line) - Math.abs(b.line - line) || a.page - b.page || a.y - b.y);
  return sorted[0] ? wholeLine(boxes, sorted[0]) : null;
}

export async function forwardSearch(request: NavigationRequest | null, input: ForwardSearchInput): Promise<SourceBox | null> {
  const { projectRoot, mainFile, activeFilePath, data, enabled } = input;
  if (!enabled || !request || request.projectRoot !== projectRoot || request.filePath !== activeFilePath || !data || !mainFile) {
    return null;
  }
  try {
    if (input.artifactId && input.projectId) {
      const boxes = await VisualReviewApi.locations(input.projectId, input.artifactId, request.filePath, {
        start: request.line,
        end: request.line + 2,
      });
      return nearestToLine(boxes, request.line);
    }
    const revision = await pdfRevision(data);
    return (await invokeCommand('synctex_view', {
      projectDir: projectRoot,
      mainFile,
      filePath: request.filePath,
      line: request.line,
      sourceLine: request.sourceLine,
      pdfRevision: revision,
    })) ?? null;
  } catch {
    return null;
  }
}

export function useForwardSearch(input: ForwardSearchInput): SourceBox | null {
  const request = useNavigation((s) => s.request);
  const [box, setBox] = useState<SourceBox | null>(null);
  const { projectRoot, mainFile, activeFilePath, data, enabled, projectId, artifactId } = input;
  useEffect(() => {
    let live = true;
    setBox(null);
    void forwardSearch(request, { projectRoot, mainFile, activeFilePath, data, enabled, projectId, artifactId }).then((found) => {
      if (live) setBox(found);
    });
    return () => {
      live = false;
    };
  }, [request, projectRoot, mainFile, activeFilePath, data, enabled, projectId, artifactId]);
  return box;
}

/**
 * Forward search in a proposal's build: the first stored location of exactly
 * the requested line, used only where the project holds the proposal's text
 * of that file.
 */
export function useProposalForwardSearch(
  build: ProposalBuildRecord | null,
  projectRoot: string | null,
  check: (record: ProposalBuildRecord, location: SourceBox) => Promise<unknown>,
): SourceBox | null {
  const request = useNavigation((s) => s.request);
  // The check reads the project's text: it is made again after edits, while there is one to make.
  const contentGeneration = useContentGenerationWhile(build !== null && request !== null);
  const [box, setBox] = useState<SourceBox | null>(null);
  useEffect(() => {
    let live = true;
    setBox(null);
    if (!build || !request || request.projectRoot !== projectRoot) return;
    const location = build.build.locations.find((l) => l.file === request.filePath && l.line === request.line);
    if (!location) return;
    check(build, location).then(
      (place) => live && place && setBox(wholeLine(build.build.locations, location)),
      () => undefined,
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [build, request, projectRoot, contentGeneration]);
  return box;
}
