// The workspace's PDF pane: the compile controls, page navigation, zoom,
// region capture and export in its toolbar; below, the failure screen, the
// empty pane, a load error or up to five kept viewers (one per recently shown
// document, each keeping its scroll position). Each concern lives in its own
// hook; this component only puts them together.
import { useRef, useState } from 'react';
import { useDocument } from '@/stores/document';
import { useCompile } from '@/stores/compile';
import { useReview } from '@/review/reviewStore';
import { useSettings } from '@/stores/settings';
import { documentKey } from './compilePipeline';
import { CompileTimeLimitDialog } from './CompileTimeLimit';
import { PdfExportDialog } from './PdfExportDialog';
import { useProposalResultBuild } from '@/review/useProposalResultBuild';
import { useVisualChangeReport } from '@/review/useVisualChangeReport';
import { VisualChangeList } from '@/review/VisualChangeList';
import { ProposalVisualReport } from '@/review/ProposalVisualReport';
import { VisualReportStatus } from '@/review/VisualReportControls';
import { KeptViewers } from './KeptViewers';
import { CaptureHint, CompileErrorBar, CompileFailure, PdfEmpty, PdfLoadError, RevealProbe } from './PdfPaneStates';
import { PdfSelectionActions } from './PdfSelectionActions';
import { PdfToolbar } from './PdfToolbar';
import { useAutoRecompile } from './useAutoRecompile';
import { useCapture } from './useCapture';
import { useKeptViewers } from './useKeptViewers';
import { usePageNavigation } from './usePageNavigation';
import { useCompileControls, useFirstPdf, usePdfCompile, usePrerenderOnStore } from './usePdfCompile';
import { usePdfExport } from './usePdfExport';
import { usePdfSearch } from './usePdfSearch';
import { usePdfSelection } from './usePdfSelection';
import { usePdfZoom } from './usePdfZoom';
import { useTexEngine } from './useTexEngine';
import { useVisualReportPane } from './useVisualReportPane';

export function PdfPreview() {
  const c = useCompileControls();
  const { projectRoot } = c;
  const projectId = useDocument((s) => s.projectId);
  const main = c.rootPath;
  // With a proposal in the active chat the pane shows its result build.
  const result = useProposalResultBuild(main);
  const proposalMode = result.proposal !== null;
  const shownBuild = proposalMode && result.artifact ? result.artifact : null;
  const bytes = shownBuild ? shownBuild.bytes : c.bytes;
  const key = projectRoot ? documentKey(projectRoot, c.root, shownBuild ? shownBuild.proposal.id : null) : null;
  usePrerenderOnStore(shownBuild === null ? c.bytes : null);
  const visual = useVisualChangeReport(main, !proposalMode);
  const visualOn = useSettings((s) => s.visualChangeReports);
  const reviewActive = useReview((s) => s.review.active);
  const pages = usePageNavigation();
  const visualPane = useVisualReportPane(visual, pages.scrollToPageRef);
  const autoRecompile = useSettings((s) => s.autoRecompile);
  const loadError = useCompile((s) => s.loadError);
  const [limitOpen, setLimitOpen] = useState(false);
  const exporting = usePdfExport();
  const paneRef = useRef<HTMLDivElement>(null);

  const busy = proposalMode ? result.busy : c.isCompiling;
  const errorShown = proposalMode ? result.error : c.compileError;
  const canCompileFile = c.activeType === null || c.activeType === 'tex';
  const resultRef = useRef(result);
  resultRef.current = result;
  const compile = usePdfCompile(resultRef);
  const engineChoice = useTexEngine(c.root, compile);
  useFirstPdf(projectRoot, c.initialized, { bytes, error: errorShown, busy, proposalMode });
  useAutoRecompile(() => compile(true, true), {
    enabled: autoRecompile && !proposalMode,
    documentKey: key,
    busy: busy || reviewActive || !c.initialized,
  });
  const kept = useKeptViewers(key, bytes, visual.active);
  const search = usePdfSearch({
    projectRoot,
    projectId,
    mainFile: main,
    activeFilePath: c.activePath,
    shownBuild,
    data: visual.active ? visual.bytes : bytes,
    artifactId: visual.active ? visual.metadata.after : null,
    enabled: !shownBuild && !busy && !errorShown,
    result: resultRef,
  });
  const selected = usePdfSelection({ key, resultKey: result.key, projectRoot, resolvePoint: search.resolvePoint });
  const capture = useCapture(key, result.key, bytes);
  const zoom = usePdfZoom(key);

  // The visual report's counter and side columns.
  const visualReady = visualOn && !proposalMode && visual.metadata.state === 'ready' && visual.metadata.main === main;
  const sideColumn =
    visual.active && visualPane.listOpen && visual.docs ? (
      <VisualChangeList items={visual.items} selected={visual.selected} onSelect={visualPane.selectItem} docs={visual.docs} />
    ) : visualOn && proposalMode && shownBuild && result.current && !result.busy && main ? (
      <ProposalVisualReport proposal={result.proposal!} main={main} result={shownBuild} />
    ) : null;
  const paneRect = paneRef.current?.getBoundingClientRect();
  const nothingShown = !bytes && !visual.active;

  return (
    <div ref={paneRef} className="@container relative flex h-full flex-col bg-muted/40" data-testid="pdf-pane" data-compiling={busy || undefined}>
      <RevealProbe />
      <PdfToolbar
        proposalMode={proposalMode}
        resultLabel={result.label}
        isSaving={c.isSaving}
        busy={busy}
        errorShown={errorShown}
        canCompileFile={canCompileFile}
        bytes={bytes}
        compile={compile}
        hasRootFile={c.rootPath !== null}
        engineChoice={engineChoice}
        autoRecompile={autoRecompile}
        onOpenTimeLimit={() => setLimitOpen(true)}
        visualOn={visualOn}
        visualReady={visualReady}
        visual={visual}
        visualPane={visualPane}
        pages={pages}
        zoom={zoom}
        capture={capture}
        onExport={() => exporting.start(visual.active ? visual.bytes : bytes)}
      />
      <CompileTimeLimitDialog open={limitOpen} onOpenChange={setLimitOpen} />
      {visualOn && <VisualReportStatus metadata={visual.metadata} />}
      {errorShown && bytes && <CompileErrorBar errorShown={errorShown} compile={compile} />}
      <div className="relative flex min-h-0 flex-1">
        <div className="relative min-h-0 min-w-0 flex-1">
          {errorShown && nothingShown ? (
            <CompileFailure errorShown={errorShown} compile={compile} />
          ) : nothingShown ? (
            <PdfEmpty canCompileFile={canCompileFile} busy={busy} compile={compile} />
          ) : loadError ? (
            <PdfLoadError loadError={loadError} />
          ) : (
            <KeptViewers
              kept={kept}
              shownKey={key}
              shownBuild={shownBuild}
              visual={visual}
              visualPane={visualPane}
              zoom={zoom}
              pages={pages}
              search={search}
              capture={capture}
              onTextSelect={selected.setSelection}
              compile={compile}
            />
          )}
          {capture.captureMode && <CaptureHint />}
          {selected.selection && paneRect && (
            <PdfSelectionActions selection={selected.selection} selected={selected} paneRect={paneRect} inProposal={shownBuild !== null} />
          )}
        </div>
        {sideColumn && (
          <div
            className="absolute inset-y-0 right-0 z-20 w-[300px] shadow-lg has-[[data-empty=true]]:hidden @[900px]:static @[900px]:shrink-0 @[900px]:shadow-none"
            data-testid="pdf-side-column"
          >
            {sideColumn}
          </div>
        )}
      </div>
      <PdfExportDialog open={exporting.open} onOpenChange={exporting.onOpenChange} projectRoot={projectRoot} bytes={exporting.bytes} />
    </div>
  );
}
