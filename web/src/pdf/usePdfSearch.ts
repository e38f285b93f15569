// Both SyncTeX searches of the pane. Forward: the box of the editor's (or the
// outline's) source place in the shown PDF. Inverse: the source place of a
// point in the PDF, which a double click reveals and a single click uses to
// move the cursor. In a proposal's build a place counts only where the
// project already holds the proposal's text of that file.
import { useCallback, type RefObject } from 'react';
import { useI18n } from '@/i18n/I18nProvider';
import { ProposalsApi } from '@/entry/commands';
import type { ProposalFile, ProposalRecord, SourceBox } from '@/api/types';
import { nearestLocation, proposalSourceLocation, type ProposalBuildRecord } from '@/review/proposalBuild';
import type { ProposalResultBuild } from '@/review/useProposalResultBuild';
import { notify } from '@/lib/notify';
import { documentStore } from '@/stores/document';
import { navigationStore, type SourcePlace } from '@/stores/navigation';
import { synctexEdit } from './latexApi';
import { useForwardSearch, useProposalForwardSearch } from './forwardSearch';

// Where the pane checks that the project holds a proposal's text of a file.
const locationSources = {
  projectId: () => documentStore.getState().projectId,
  readResult: (p: ProposalRecord, path: string) => ProposalsApi.operate(p, 'read', { path, side: 'result' }) as Promise<ProposalFile>,
  projectText: (path: string) => documentStore.getState().files.find((f) => f.relativePath === path)?.content ?? null,
};

export interface PdfSearchInput {
  projectRoot: string | null;
  projectId: string | null;
  mainFile: string | null;
  activeFilePath: string | null;
  /** The proposal's build the pane shows, or null for the project's PDF. */
  shownBuild: ProposalBuildRecord | null;
  /** The PDF forward search looks in, and its artifact while a visual report shows. */
  data: Uint8Array | null;
  artifactId?: string | null;
  /** Forward search into the project's PDF runs only while it is current. */
  enabled: boolean;
  result: RefObject<ProposalResultBuild>;
}

export interface PdfSearch {
  /** The box of the requested source place, in the project's PDF and in a proposal's build. */
  sourceBox: SourceBox | null;
  proposalBox: SourceBox | null;
  resolvePoint(page: number, x: number, y: number): Promise<SourcePlace | null>;
  onSynctexClick(page: number, x: number, y: number): Promise<void>;
  onTextClick(text: string, page: number, x: number, y: number): Promise<void>;
}

export function usePdfSearch(input: PdfSearchInput): PdfSearch {
  const { t } = useI18n();
  const { projectRoot, mainFile, shownBuild, result } = input;
  const sourceBox = useForwardSearch({
    projectRoot,
    mainFile,
    activeFilePath: input.activeFilePath,
    data: input.data,
    enabled: input.enabled,
    projectId: input.projectId,
    artifactId: input.artifactId,
  });
  const proposalBox = useProposalForwardSearch(shownBuild, projectRoot, (record, location) =>
    proposalSourceLocation(record, location, locationSources),
  );

  const resolvePoint = useCallback(
    async (page: number, x: number, y: number): Promise<SourcePlace | null> => {
      if (shownBuild) {
        const location = nearestLocation(shownBuild.build.locations, page, x, y);
        if (!location) return null;
        return proposalSourceLocation(shownBuild, location, locationSources).catch(() => null);
      }
      return projectRoot ? synctexEdit(projectRoot, page, x, y, mainFile ?? undefined) : null;
    },
    [projectRoot, mainFile, shownBuild],
  );
  const onSynctexClick = useCallback(
    async (page: number, x: number, y: number) => {
      if (!projectRoot) return;
      const place = await resolvePoint(page, x, y);
      if (documentStore.getState().projectRoot !== projectRoot) return;
      if (place) navigationStore.getState().revealSource(place);
      else if (shownBuild) notify.info(t('pdf.unappliedEdits'));
    },
    [projectRoot, resolvePoint, shownBuild, t],
  );
  // A single click moves the cursor only within the file SyncTeX names for the click.
  const onTextClick = useCallback(
    async (text: string, page: number, x: number, y: number) => {
      if (result.current.artifact || !projectRoot) return;
      const place = await resolvePoint(page, x, y);
      if (documentStore.getState().projectRoot !== projectRoot || result.current.artifact) return;
      navigationStore.getState().revealClickedText(place, text);
    },
    [projectRoot, resolvePoint, result],
  );
  return { sourceBox, proposalBox, resolvePoint, onSynctexClick, onTextClick };
}
