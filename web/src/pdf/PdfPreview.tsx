// The workspace's PDF pane: the compile controls, page navigation, zoom,
// region capture and export in its toolbar; below, the failure screen, the
// empty pane, a load error or up to five kept viewers (one per recently shown
// document, each keeping its scroll position).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ErrorBoundary } from 'react-error-boundary';
import {
  AlertTriangle,
  ChevronDown,
  ChevronUp,
  Crop,
  Download,
  FileText,
  History,
  Loader2,
  Minus,
  Navigation,
  Play,
  Plus,
  RotateCcw,
  SpellCheck,
  Timer,
} from 'lucide-react';
import { useStore } from 'zustand';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Tooltip, TooltipIconButton } from '@/components/ui/tooltip';
import { DropdownMenu, Popover } from 'radix-ui';
import { MENU_ITEM_CLASS, MenuCheck, MenuChoices, OverflowItems, OverflowMenu, useOverflow, type OverflowItem } from '@/components/ui/overflow';
import { HistoryPanel } from '@/history/HistoryPanel';
import { createLogger } from '@/entry/log';
import { registerProjectRoot } from '@/lib/fileAccess';
import { BackendApi, ProposalsApi } from '@/entry/commands';
import type { ProposalFile, ProposalRecord } from '@/api/types';
import { nearestLocation, proposalSourceLocation } from '@/review/proposalBuild';
import { base64ToBytes, bytesToBase64 } from '@/lib/bytes';
import { errorText, notify } from '@/lib/notify';
import { cn } from '@/lib/cn';
import { documentStore, useDocument } from '@/stores/document';
import { compileStore, useCompile } from '@/stores/compile';
import { chatStore, type ChatAttachment } from '@/stores/chat';
import { useProjectLocked } from '@/stores/projectLock';
import { useReview } from '@/review/reviewStore';
import { useSettings, settingsStore } from '@/stores/settings';
import { pdfMemory } from '@/stores/pdf';
import { contextLabel, navigationStore, normalizeSourcePath, type SourcePlace } from '@/stores/navigation';
import { askAgentOrSetUp } from '@/chat/agentStatus';
import { TOGGLE_CAPTURE_MODE } from '@/workspace/shortcuts';
import { compilePipeline, createAutoRecompile, displayedRoot, documentKey } from './compilePipeline';
import {
  compileErrorRows,
  ERROR_BAR_FIX,
  ERROR_BAR_RETRY,
  fixErrorsPrompt,
  fixWholeErrorPrompt,
  hasErrorsSection,
  installHint,
  isTexMissing,
  rowPlace,
  type CompileErrorRow,
} from './compileErrors';
import { detectTexEngine, detectTexlive, applyTexEngine, synctexEdit, TEX_ENGINES, type TexEngine, type TexStatus } from './latexApi';
import { CompileTimeLimitButton, CompileTimeLimitDialog } from './CompileTimeLimit';
import { PdfExportDialog } from './PdfExportDialog';
import { environmentWizardStore } from '@/environment/wizardStore';
import { PdfViewer, type Capture, type TextSelection } from './PdfViewer';
import { prerenderDocument } from './prerender';
import { popoverLeft, SelectionActionPopover } from './SelectionActionPopover';
import { toArrayBuffer } from './revision';
import { useForwardSearch, useProposalForwardSearch } from './forwardSearch';
import { COMPILE_CHAT_PDF } from '@/editor/compileCommand';
import { useProposalResultBuild } from '@/review/useProposalResultBuild';
import { useVisualChangeReport } from '@/review/useVisualChangeReport';
import { VisualChangeList } from '@/review/VisualChangeList';
import { ProposalVisualReport } from '@/review/ProposalVisualReport';
import { VisualOverlay, VisualReportNav, VisualReportStatus, VisualReportSwitch } from '@/review/VisualReportControls';
import { itemAtPoint, stepSelection } from '@/review/visualReport';
import { clampScale, fitScale, MAX_SCALE, MIN_SCALE, ZOOM_PRESETS, zoomLabel, type FitMode } from './zoom';

const log = createLogger('pdf-preview');

export const KEPT_VIEWERS = 5;

// Where the pane checks that the project holds a proposal's text of a file.
const locationSources = {
  projectId: () => documentStore.getState().projectId,
  readResult: (p: ProposalRecord, path: string) => ProposalsApi.operate(p, 'read', { path, side: 'result' }) as Promise<ProposalFile>,
  projectText: (path: string) => documentStore.getState().files.find((f) => f.relativePath === path)?.content ?? null,
};

/** The mounted document keys after showing `key`: most recent first, at most five. */
export function keepViewer(mounted: readonly string[], key: string): string[] {
  return [key, ...mounted.filter((k) => k !== key)].slice(0, KEPT_VIEWERS);
}

/** Ctrl+Enter (Cmd+Enter on a Mac keyboard) compiles. */
export function isCompileShortcut(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key === 'Enter';
}

function useCompileControls() {
  const projectRoot = useDocument((s) => s.projectRoot);
  const files = useDocument((s) => s.files);
  const activeFileId = useDocument((s) => s.activeFileId);
  const initialized = useDocument((s) => s.initialized);
  const generation = useDocument((s) => s.contentGeneration);
  const isSaving = useDocument((s) => s.isSaving);
  const pdfRevision = useCompile((s) => s.pdfRevision);
  const isCompiling = useCompile((s) => s.isCompiling);
  const compileError = useCompile((s) => s.compileError);
  const shownRoot = useMemo(() => compileStore.currentPdfRootId(), [pdfRevision]); // eslint-disable-line react-hooks/exhaustive-deps
  const bytes = useMemo(() => compileStore.currentPdfBytes() ?? null, [pdfRevision]); // eslint-disable-line react-hooks/exhaustive-deps
  const root = projectRoot ? displayedRoot({ ...documentStore.getState(), files, activeFileId }, shownRoot) : '';
  const rootFile = files.find((f) => f.id === root) ?? null;
  const activeFile = files.find((f) => f.id === activeFileId) ?? null;
  return { projectRoot, files, activeFile, rootFile, root, initialized, generation, isSaving, isCompiling, compileError, bytes };
}

export function PdfPreview() {
  const { t } = useI18n();
  const c = useCompileControls();
  const { projectRoot, activeFile, rootFile } = c;
  const projectId = useDocument((s) => s.projectId);
  const main = rootFile?.relativePath ?? null;
  // With a proposal in the active chat the pane shows its result build.
  const result = useProposalResultBuild(main);
  const proposalMode = result.proposal !== null;
  const shownBuild = proposalMode && result.artifact ? result.artifact : null;
  const bytes = shownBuild ? shownBuild.bytes : c.bytes;
  const key = projectRoot ? documentKey(projectRoot, c.root, shownBuild ? shownBuild.proposal.id : null) : null;
  // A compile's PDF starts opening and drawing in the worker the moment it is stored, before
  // this pane renders again for it.
  const projectPdf = useRef<Uint8Array | null>(null);
  projectPdf.current = shownBuild === null ? c.bytes : null;
  useEffect(
    () =>
      compileStore.subscribe((next, prev) => {
        if (next.pdfRevision === prev.pdfRevision || !projectPdf.current) return;
        const stored = compileStore.currentPdfBytes();
        if (stored && stored !== projectPdf.current) void prerenderDocument(stored, projectPdf.current);
      }),
    [],
  );
  const visual = useVisualChangeReport(main, !proposalMode);
  const visualOn = useSettings((s) => s.visualChangeReports);
  const [listOpen, setListOpen] = useState(true);
  const reviewActive = useReview((s) => s.review.active);
  // A new report opens its list again.
  useEffect(() => {
    if (visual.shown) setListOpen(true);
  }, [visual.shown, visual.metadata.generation, visual.metadata.after]);
  const autoRecompile = useSettings((s) => s.autoRecompile);
  const locked = useProjectLocked();
  const loadError = useCompile((s) => s.loadError);
  const [tex, setTex] = useState<TexStatus | null>(null);
  const [pageCount, setPageCount] = useState(0);
  const [currentPage, setCurrentPage] = useState(1);
  const [pageField, setPageField] = useState<{ editing: boolean; text: string }>({ editing: false, text: '1' });
  const [scale, setScale] = useState(1);
  const [fitMode, setFitMode] = useState<FitMode>('fit-width');
  const [viewerSize, setViewerSize] = useState<{ width: number; height: number } | null>(null);
  const [firstPage, setFirstPage] = useState<{ width: number; height: number } | null>(null);
  const [captureMode, setCaptureMode] = useState(false);
  const [mounted, setMounted] = useState<string[]>([]);
  const bytesByKey = useRef(new Map<string, Uint8Array>());
  const [exportOpen, setExportOpen] = useState(false);
  const [limitOpen, setLimitOpen] = useState(false);
  const toolbarRow = useRef<HTMLDivElement>(null);
  const [exportBytes, setExportBytes] = useState<Uint8Array | null>(null);
  const [selection, setSelection] = useState<TextSelection | null>(null);
  const [selectionPlace, setSelectionPlace] = useState<SourcePlace | null>(null);
  const scrollToPageRef = useRef<((page: number) => void) | null>(null);
  const paneRef = useRef<HTMLDivElement>(null);
  const handledRoot = useRef<string | null>(null);

  const busy = proposalMode ? result.busy : c.isCompiling;
  const errorShown = proposalMode ? result.error : c.compileError;
  const canCompileFile = !activeFile || activeFile.type === 'tex';
  const resultRef = useRef(result);
  resultRef.current = result;
  const compile = useCallback((force = true, fromDisplayedRoot = false) => {
    if (resultRef.current.proposal) resultRef.current.compile();
    else void compilePipeline.requestCompile(force, fromDisplayedRoot);
  }, []);

  // The editor's compile command asks for the proposal's build this way.
  useEffect(() => {
    const onCompileChat = () => resultRef.current.compile();
    window.addEventListener(COMPILE_CHAT_PDF, onCompileChat);
    return () => window.removeEventListener(COMPILE_CHAT_PDF, onCompileChat);
  }, []);

  useEffect(() => {
    detectTexlive().then(setTex, () => setTex(null));
  }, []);

  // The first PDF of a project the pane has not handled yet.
  useEffect(() => {
    if (!projectRoot || !c.initialized || bytes || errorShown || busy || proposalMode) return;
    if (handledRoot.current === projectRoot) return;
    handledRoot.current = projectRoot;
    void compilePipeline.loadFirstPdf();
  }, [projectRoot, c.initialized, bytes, errorShown, busy, proposalMode]);

  // Automatic compile 15 s after the last edit.
  const auto = useRef(createAutoRecompile(() => compile(true, true)));
  useEffect(() => () => auto.current.dispose(), []);
  useEffect(() => {
    auto.current.update({
      enabled: autoRecompile && !proposalMode,
      documentKey: key,
      generation: c.generation,
      busy: busy || reviewActive || !c.initialized,
    });
  }, [autoRecompile, proposalMode, key, c.generation, busy, reviewActive, c.initialized]);

  // Ctrl+Enter compiles.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // An editor that handles the key itself (and compiles) prevents the default.
      if (e.defaultPrevented || !isCompileShortcut(e)) return;
      e.preventDefault();
      compile(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [compile]);

  // Kept viewers: the shown document moves to the front.
  useEffect(() => {
    if (!key || (!bytes && !visual.active)) return;
    if (bytes) bytesByKey.current.set(key, bytes);
    setMounted((m) => {
      const next = keepViewer(m, key);
      for (const k of [...bytesByKey.current.keys()]) if (!next.includes(k) && k !== key) bytesByKey.current.delete(k);
      return next;
    });
  }, [key, bytes, visual.active]);

  // Document switch: clear transient state; remember and restore zoom per document.
  const previousKey = useRef<string | null>(null);
  const view = useRef({ scale, fitMode });
  view.current = { scale, fitMode };
  useEffect(() => {
    compileStore.getState().setLoadError(null);
    setSelection(null);
    setSelectionPlace(null);
    setCaptureMode(false);
    if (previousKey.current) pdfMemory.rememberView(previousKey.current, view.current.scale, view.current.fitMode);
    previousKey.current = key;
    const stored = key ? pdfMemory.rememberedView(key) : undefined;
    if (stored) {
      setScale(stored.scale);
      setFitMode(stored.fitMode);
    } else setFitMode('fit-width');
  }, [key]);
  useEffect(() => {
    setSelection(null);
    setSelectionPlace(null);
    setCaptureMode(false);
  }, [result.key]);

  // Fit.
  useEffect(() => {
    if (!fitMode || !viewerSize || !firstPage) return;
    setScale(fitScale(fitMode, viewerSize, firstPage));
  }, [fitMode, viewerSize, firstPage]);

  useEffect(() => {
    const toggle = () => bytes && setCaptureMode((m) => !m);
    window.addEventListener(TOGGLE_CAPTURE_MODE, toggle);
    return () => window.removeEventListener(TOGGLE_CAPTURE_MODE, toggle);
  }, [bytes]);

  useEffect(() => {
    if (!pageField.editing) setPageField({ editing: false, text: String(currentPage) });
  }, [currentPage, pageField.editing]);

  const goToPage = (n: number) => {
    const page = Math.min(Math.max(1, n), Math.max(1, pageCount));
    scrollToPageRef.current?.(page);
  };

  // Forward search (from the outline or the editor).
  const sourceBox = useForwardSearch({
    projectRoot,
    mainFile: rootFile?.relativePath ?? null,
    activeFilePath: activeFile?.relativePath ?? null,
    data: visual.active ? visual.bytes : bytes,
    enabled: !shownBuild && !busy && !errorShown,
    projectId,
    artifactId: visual.active ? visual.metadata.after : null,
  });
  const proposalBox = useProposalForwardSearch(shownBuild, projectRoot, c.generation, (record, location) =>
    proposalSourceLocation(record, location, locationSources),
  );

  // Inverse search and the selection's source place.
  // In a proposal's build a place counts only where the project already
  // holds the proposal's text of that file.
  const resolvePoint = useCallback(
    async (page: number, x: number, y: number): Promise<SourcePlace | null> => {
      if (shownBuild) {
        const location = nearestLocation(shownBuild.build.locations, page, x, y);
        if (!location) return null;
        return proposalSourceLocation(shownBuild, location, locationSources).catch(() => null);
      }
      return projectRoot ? synctexEdit(projectRoot, page, x, y, rootFile?.relativePath) : null;
    },
    [projectRoot, rootFile?.relativePath, shownBuild],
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
      if (resultRef.current.artifact || !projectRoot) return;
      const place = await resolvePoint(page, x, y);
      if (documentStore.getState().projectRoot !== projectRoot || resultRef.current.artifact) return;
      navigationStore.getState().revealClickedText(place, text);
    },
    [projectRoot, resolvePoint],
  );
  const contentGeneration = c.generation;
  useEffect(() => {
    setSelectionPlace(null);
    if (!selection || !projectRoot) return;
    let live = true;
    void resolvePoint(selection.pageNumber, selection.pdfX, selection.pdfY).then((place) => live && setSelectionPlace(place));
    return () => {
      live = false;
    };
  }, [selection, projectRoot, resolvePoint, contentGeneration]);

  const clearSelections = () => {
    setSelection(null);
    window.getSelection()?.removeAllRanges();
  };
  const selectionAttachment = (): ChatAttachment => {
    const where = selectionPlace
      ? `near ${selectionPlace.file}:${selectionPlace.line}`
      : selection
        ? `PDF page ${selection.pageNumber}`
        : 'PDF';
    return {
      label: contextLabel(selectionPlace, selection?.pageNumber ?? 1),
      filePath: selectionPlace?.file ?? 'document.pdf',
      selectedText: `[Selected from PDF output, approximate source location: ${where}]\n${selection?.text ?? ''}`,
    };
  };

  // Capture: saved under attachments/ and attached to the chat.
  const onCapture = useCallback(
    async (capture: Capture) => {
      setCaptureMode(false);
      const root = documentStore.getState().projectRoot;
      if (!root) return;
      const chatId = chatStore.getState().activeTabId;
      const path = `attachments/capture-p${capture.pageNumber}-${Date.now()}.png`;
      try {
        const project = await registerProjectRoot(root);
        const png = base64ToBytes(capture.dataUrl.slice(capture.dataUrl.indexOf(',') + 1));
        await BackendApi.files.write({ projectId: project.id, path }, bytesToBase64(png), null);
        void documentStore.getState().refreshFiles();
        if (documentStore.getState().projectRoot !== root || chatStore.getState().activeTabId !== chatId) return;
        chatStore.getState().addPendingAttachment({
          chatId: chatId ?? undefined,
          label: `@${path}`,
          filePath: path,
          selectedText: `[Captured region from PDF page ${capture.pageNumber}]`,
          imageDataUrl: capture.dataUrl,
        });
      } catch (error) {
        log.error('Capture failed to save', { error: errorText(error) });
      }
    },
    [],
  );

  const engine: TexEngine = detectTexEngine(rootFile?.content ?? '');
  const engines: readonly TexEngine[] = tex?.engines?.length ? tex.engines : TEX_ENGINES;
  const engineMissing = tex !== null && !tex.engines.includes(engine);
  const changeEngine = (next: TexEngine) => {
    if (!rootFile) return;
    documentStore.getState().updateFileContent(rootFile.id, applyTexEngine(rootFile.content ?? '', next));
    compile(true, true);
  };

  const errors = errorShown ? compileErrorRows(errorShown) : [];
  const hint = errorShown ? installHint(errorShown) : null;

  // The visual report's counter, selection and side columns.
  const visualReady = visualOn && !proposalMode && visual.metadata.state === 'ready' && visual.metadata.main === main;
  const selectedItem = visual.items.find((i) => i.id === visual.selected) ?? null;
  const selectItem = (id: string) => {
    visual.setSelected(id);
    setListOpen(true);
    const first = visual.items.find((i) => i.id === id)?.after[0];
    if (first) scrollToPageRef.current?.(first.page);
  };
  const sideColumn =
    visual.active && listOpen && visual.docs ? (
      <VisualChangeList items={visual.items} selected={visual.selected} onSelect={selectItem} docs={visual.docs} />
    ) : visualOn && proposalMode && shownBuild && result.current && !result.busy && main ? (
      <ProposalVisualReport proposal={result.proposal!} main={main} result={shownBuild} />
    ) : null;
  // Without a ready agent the request would only end in "agent not found": its setup opens instead.
  const sendToChat = (text: string) => askAgentOrSetUp(() => void chatStore.getState().sendPrompt(text));
  const paneRect = paneRef.current?.getBoundingClientRect();

  const stepVisual = (step: 1 | -1) => {
    visual.setShown(true);
    const id = stepSelection(visual.items, visual.selected, step);
    if (id) selectItem(id);
  };
  // The toolbar's controls that move into "More" when the pane is narrow; the
  // compile button and the history stay in the row.
  const zoomTo = (v: string) => {
    if (v === 'fit-width' || v === 'fit-height') setFitMode(v);
    else {
      setFitMode(null);
      setScale(Number(v));
    }
  };
  const zoomStep = (step: number) => {
    setFitMode(null);
    setScale(clampScale(scale + step));
  };
  const exportShown = () => {
    const shown = visual.active ? visual.bytes : bytes;
    if (!shown) return;
    setExportBytes(shown);
    setExportOpen(true);
  };
  const zoomValue = fitMode ?? String(scale);
  const zoomChoices = [
    ...(!fitMode && !ZOOM_PRESETS.includes(scale as (typeof ZOOM_PRESETS)[number]) ? [{ value: String(scale), label: zoomLabel(null, scale, '', '') }] : []),
    { value: 'fit-width', label: fitMode === 'fit-width' ? t('pdf.fitWidthShort') : t('pdf.fitWidth') },
    { value: 'fit-height', label: fitMode === 'fit-height' ? t('pdf.fitHeightShort') : t('pdf.fitHeight') },
    ...ZOOM_PRESETS.map((p) => ({ value: String(p), label: `${Math.round(p * 100)}%` })),
  ];
  const leftItems: OverflowItem[] = [
    ...(!proposalMode
      ? [
          {
            key: 'engine',
            group: 'compile',
            priority: 4,
            inline: (
              <Tooltip content={locked ? t('pdf.engineLocked') : t('pdf.engineHint', { engine })}>
                <select
                  aria-label={t('pdf.texEngine')}
                  value={engine}
                  disabled={locked || !rootFile}
                  onChange={(e) => changeEngine(e.target.value as TexEngine)}
                  className="h-7 rounded-md border bg-transparent px-1.5 text-xs outline-none hover:bg-accent disabled:opacity-50 dark:bg-input/30"
                  data-testid="engine-menu"
                >
                  {engines.map((e) => (
                    <option key={e} value={e}>
                      {e === engine && engineMissing ? `${e}${t('pdf.missing')}` : e}
                    </option>
                  ))}
                </select>
              </Tooltip>
            ),
            menu: (
              <MenuChoices
                label={t('pdf.texEngine')}
                value={engine}
                disabled={locked || !rootFile}
                choices={engines.map((e) => ({ value: e, label: e === engine && engineMissing ? `${e}${t('pdf.missing')}` : e }))}
                onChoose={(e) => changeEngine(e as TexEngine)}
              />
            ),
          },
        ]
      : []),
    {
      key: 'auto',
      group: 'compile',
      priority: 6,
      inline: (
        <Tooltip content={t('pdf.autoRecompileTitle')}>
          <button
            type="button"
            role="switch"
            aria-checked={autoRecompile}
            aria-label={t('pdf.autoRecompile')}
            onClick={() => settingsStore().getState().setAutoRecompile(!autoRecompile)}
            className="flex h-7 items-center gap-1.5 rounded-md px-1.5 text-xs text-muted-foreground hover:bg-accent"
            data-testid="auto-recompile"
          >
            <span className={cn('relative h-4 w-7 rounded-full transition-colors', autoRecompile ? 'bg-primary' : 'bg-input')}>
              <span className={cn('absolute top-0.5 size-3 rounded-full bg-background shadow transition-all', autoRecompile ? 'left-3.5' : 'left-0.5')} />
            </span>
            <span className="hidden @[40rem]:inline">{t('pdf.auto')}</span>
          </button>
        </Tooltip>
      ),
      menu: (
        <DropdownMenu.CheckboxItem className={MENU_ITEM_CLASS} checked={autoRecompile} onCheckedChange={(on) => settingsStore().getState().setAutoRecompile(on === true)}>
          <MenuCheck on={autoRecompile} /> {t('pdf.autoRecompile')}
        </DropdownMenu.CheckboxItem>
      ),
    },
    {
      key: 'time-limit',
      group: 'compile',
      priority: 1,
      inline: <CompileTimeLimitButton onOpen={() => setLimitOpen(true)} />,
      menu: (
        <DropdownMenu.Item className={MENU_ITEM_CLASS} onSelect={() => setLimitOpen(true)}>
          <Timer /> {t('pdf.timeLimit')}
        </DropdownMenu.Item>
      ),
    },
    {
      key: 'visual-reports',
      group: 'visual',
      priority: 7,
      inline: <VisualReportSwitch />,
      menu: (
        <DropdownMenu.CheckboxItem className={MENU_ITEM_CLASS} checked={visualOn} onCheckedChange={(on) => settingsStore().getState().setVisualChangeReports(on === true)}>
          <MenuCheck on={visualOn} /> {t('pdf.visualReports')}
        </DropdownMenu.CheckboxItem>
      ),
    },
    ...(visualReady
      ? [
          {
            key: 'visual-nav',
            group: 'visual',
            priority: 8,
            inline: (
              <VisualReportNav
                items={visual.items}
                shown={visual.shown}
                listOpen={listOpen}
                onToggleList={() => setListOpen((open) => !open)}
                onStep={stepVisual}
              />
            ),
            menu: (
              <>
                <DropdownMenu.Item className={MENU_ITEM_CLASS} disabled={visual.items.length === 0} onSelect={() => stepVisual(-1)}>
                  <ChevronUp /> {t('editor.prevChange')}
                </DropdownMenu.Item>
                <DropdownMenu.Item className={MENU_ITEM_CLASS} disabled={visual.items.length === 0} onSelect={() => stepVisual(1)}>
                  <ChevronDown /> {t('editor.nextChange')}
                </DropdownMenu.Item>
              </>
            ),
          },
        ]
      : []),
  ];
  const rightItems: OverflowItem[] = bytes
    ? [
        {
          key: 'pages',
          group: 'pages',
          priority: 9,
          inline: (
            <>
              <TooltipIconButton label={t('pdf.pageUp')} disabled={currentPage <= 1} onClick={() => goToPage(currentPage - 1)}>
                <ChevronUp />
              </TooltipIconButton>
              {pageField.editing ? (
                <input
                  autoFocus
                  inputMode="numeric"
                  value={pageField.text}
                  onChange={(e) => setPageField({ editing: true, text: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                    if (e.key === 'Escape') setPageField({ editing: false, text: String(currentPage) });
                  }}
                  onBlur={() => {
                    const n = Number(pageField.text);
                    if (Number.isInteger(n) && n >= 1 && n <= pageCount) goToPage(n);
                    setPageField({ editing: false, text: String(currentPage) });
                  }}
                  className="h-6 w-9 rounded border bg-transparent text-center text-xs outline-none"
                  data-testid="page-field"
                />
              ) : (
                <Tooltip content={t('pdf.jumpToPage')}>
                  <button
                    type="button"
                    className="h-6 min-w-7 rounded px-1 text-xs tabular-nums hover:bg-accent"
                    onClick={() => setPageField({ editing: true, text: String(currentPage) })}
                    data-testid="page-number"
                  >
                    {pageField.text}
                  </button>
                </Tooltip>
              )}
              <span className="shrink-0 text-xs text-muted-foreground tabular-nums" data-testid="page-count">
                / {pageCount}
              </span>
              <TooltipIconButton label={t('pdf.pageDown')} disabled={currentPage >= pageCount} onClick={() => goToPage(currentPage + 1)}>
                <ChevronDown />
              </TooltipIconButton>
              <span className="mx-0.5 hidden h-4 w-px bg-border @[40rem]:block" />
            </>
          ),
          menu: (
            <>
              <DropdownMenu.Item className={MENU_ITEM_CLASS} disabled={currentPage <= 1} onSelect={() => goToPage(currentPage - 1)}>
                <ChevronUp /> {t('pdf.pageUp')}
              </DropdownMenu.Item>
              <DropdownMenu.Item className={MENU_ITEM_CLASS} disabled={currentPage >= pageCount} onSelect={() => goToPage(currentPage + 1)}>
                <ChevronDown /> {t('pdf.pageDown')}
                <span className="ml-auto pl-4 text-xs tabular-nums text-muted-foreground">
                  {currentPage} / {pageCount}
                </span>
              </DropdownMenu.Item>
            </>
          ),
        },
        {
          key: 'zoom',
          group: 'zoom',
          priority: 10,
          inline: (
            <>
              <TooltipIconButton label={t('pdf.zoomOut')} disabled={scale <= MIN_SCALE} onClick={() => zoomStep(-0.1)}>
                <Minus />
              </TooltipIconButton>
              <TooltipIconButton label={t('pdf.zoomIn')} disabled={scale >= MAX_SCALE} onClick={() => zoomStep(0.1)} data-testid="zoom-in">
                <Plus />
              </TooltipIconButton>
              <select
                aria-label={t('pdf.zoom')}
                value={zoomValue}
                onChange={(e) => zoomTo(e.target.value)}
                className="h-7 w-[5.75rem] shrink-0 rounded-md border bg-transparent px-1 text-xs outline-none hover:bg-accent @[48rem]:w-32 dark:bg-input/30"
                data-testid="zoom-menu"
              >
                {zoomChoices.map((z) => (
                  <option key={z.value} value={z.value}>
                    {z.label}
                  </option>
                ))}
              </select>
              <span className="mx-0.5 hidden h-4 w-px bg-border @[40rem]:block" />
            </>
          ),
          menu: (
            <>
              <DropdownMenu.Item className={MENU_ITEM_CLASS} disabled={scale <= MIN_SCALE} onSelect={(e) => (e.preventDefault(), zoomStep(-0.1))}>
                <Minus /> {t('pdf.zoomOut')}
              </DropdownMenu.Item>
              <DropdownMenu.Item className={MENU_ITEM_CLASS} disabled={scale >= MAX_SCALE} onSelect={(e) => (e.preventDefault(), zoomStep(0.1))}>
                <Plus /> {t('pdf.zoomIn')}
              </DropdownMenu.Item>
              <MenuChoices label={t('pdf.zoom')} value={zoomValue} choices={zoomChoices} onChoose={zoomTo} />
            </>
          ),
        },
        {
          key: 'capture',
          group: 'share',
          priority: 5,
          inline: (
            <Tooltip content={`${t('pdf.captureAsk')} (Ctrl+X)`}>
              <Button
                size="sm"
                variant={captureMode ? 'secondary' : 'ghost'}
                aria-pressed={captureMode}
                aria-label={t('pdf.captureAsk')}
                onClick={() => setCaptureMode((m) => !m)}
                data-testid="capture-toggle"
              >
                <Crop />
                <span className="hidden @[56rem]:inline">{t('pdf.captureAsk')}</span>
              </Button>
            </Tooltip>
          ),
          menu: (
            <DropdownMenu.CheckboxItem className={MENU_ITEM_CLASS} checked={captureMode} onCheckedChange={(on) => setCaptureMode(on === true)}>
              <Crop /> {t('pdf.captureAsk')}
              <span className="ml-auto pl-4 text-xs text-muted-foreground">Ctrl+X</span>
            </DropdownMenu.CheckboxItem>
          ),
        },
        {
          key: 'export',
          group: 'share',
          priority: 6,
          inline: (
            <>
              <span className="mx-0.5 hidden h-4 w-px bg-border @[40rem]:block" />
              <TooltipIconButton label={t('pdf.exportPdf')} onClick={exportShown} data-testid="export-pdf">
                <Download />
              </TooltipIconButton>
            </>
          ),
          menu: (
            <DropdownMenu.Item className={MENU_ITEM_CLASS} onSelect={exportShown}>
              <Download /> {t('pdf.exportPdf')}
            </DropdownMenu.Item>
          ),
        },
      ]
    : [];
  const toolbarItems = [...leftItems, ...rightItems];
  const shownItems = useOverflow(toolbarRow, toolbarItems);

  const pane = (() => {
    if (errorShown && !bytes && !visual.active) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-4 overflow-auto p-6" data-testid="compile-failure">
          <div className="flex items-center gap-2">
            <AlertTriangle className="size-5 text-destructive" />
            <h2 className="text-base font-semibold">{t('pdf.compilationFailed')}</h2>
            <span className="rounded-full bg-destructive/10 px-2 py-0.5 text-xs font-medium text-destructive" data-testid="compile-error-count">
              {errors.length === 1 ? t('pdf.errorOne') : t('pdf.errorMany', { count: errors.length })}
            </span>
          </div>
          {isTexMissing(errorShown) && (
            <div className="flex w-full max-w-xl flex-col gap-2 rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm" data-testid="tex-missing">
              <strong>{t('pdf.texMissingTitle')}</strong>
              <span className="text-muted-foreground">{t('pdf.texMissingHint')}</span>
              <Button size="sm" variant="outline" className="self-start" onClick={() => environmentWizardStore.getState().openWizard(1)}>
                {t('pdf.texMissingAction')}
              </Button>
            </div>
          )}
          {hint && (
            <p className="w-full max-w-xl rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm" data-testid="compile-install-hint">
              {hint}
            </p>
          )}
          <CompileErrorList rows={errors} className="max-h-80 w-full max-w-xl" />
          <div className="flex gap-2">
            <Button variant="outline" onClick={() => sendToChat(fixErrorsPrompt(errors))} data-testid="compile-fix-with-chat">
              {t('pdf.fixWithChat')}
            </Button>
            <Button onClick={() => compile(true)} data-testid="compile-retry">
              <RotateCcw /> {t('common.retry')}
            </Button>
          </div>
        </div>
      );
    }
    if (!bytes && !visual.active) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-3 text-muted-foreground" data-testid="pdf-empty">
          <FileText className="size-10 opacity-50" />
          <div className="text-sm font-medium text-foreground">{t('pdf.pdfPreview')}</div>
          <div className="text-xs">{t('pdf.pressCmdEnter')}</div>
          {canCompileFile && (
            <Button size="sm" onClick={() => compile(true)} disabled={busy} data-testid="pdf-empty-compile">
              {busy ? <Loader2 className="animate-spin" /> : <Play />} {t('pdf.compile')}
            </Button>
          )}
        </div>
      );
    }
    return null;
  })();

  return (
    <div ref={paneRef} className="@container relative flex h-full flex-col bg-muted/40" data-testid="pdf-pane" data-compiling={busy || undefined}>
      <RevealProbe />
      <div ref={toolbarRow} className="workspace-topbar flex shrink-0 items-center whitespace-nowrap border-b bg-background px-1.5" data-testid="pdf-toolbar">
        {proposalMode ? (
          // Whatever the pane's width, it says that the PDF is the agent's result and not the project's.
          <span
            className="mr-1 max-w-64 shrink-0 truncate rounded bg-amber-500/15 px-1.5 py-0.5 text-xs font-medium text-amber-800 dark:text-amber-300"
            title={t('pdf.agentResultTitle', { chat: result.label ?? '' })}
            data-testid="pdf-agent-result"
          >
            {t('pdf.agentResult')}
            <span className="hidden @[52rem]:inline">{result.label ? ` · ${result.label}` : ''}</span>
          </span>
        ) : (
          <span className="mr-1 hidden max-w-32 shrink-0 truncate text-xs font-medium text-muted-foreground @[52rem]:inline">{t('pdf.mainDocument')}</span>
        )}
        {c.isSaving ? (
          <span className="flex shrink-0 items-center gap-1 px-1 text-xs text-muted-foreground">
            <Loader2 className="size-3.5 animate-spin" />
            <span className="hidden @[38rem]:inline">{t('common.saving')}</span>
          </span>
        ) : busy ? (
          <span className="flex shrink-0 items-center gap-1 px-1 text-xs text-muted-foreground" data-testid="compiling-indicator">
            <Loader2 className="size-3.5 animate-spin" />
            <span className="hidden @[38rem]:inline">{t('common.compiling')}</span>
          </span>
        ) : errorShown ? (
          <Tooltip content={t('pdf.retryCompile')}>
            <Button size="sm" variant="destructive" className="shrink-0" disabled={!canCompileFile} onClick={() => compile(true)} data-testid="toolbar-retry">
              <RotateCcw />
              <span className="hidden @[42rem]:inline">{t('common.retry')}</span>
            </Button>
          </Tooltip>
        ) : (
          canCompileFile && (
            <Tooltip content={bytes ? t('pdf.recompile') : t('pdf.compile')}>
              <Button size="sm" variant="ghost" className="shrink-0" onClick={() => compile(true)} data-testid="toolbar-compile">
                <Play />
                <span className="hidden @[42rem]:inline">{bytes ? t('pdf.recompile') : t('pdf.compile')}</span>
              </Button>
            </Tooltip>
          )
        )}
        <OverflowItems items={leftItems} shown={shownItems} />
        <div className="min-w-2 flex-1 self-stretch" data-lumora-drag-region data-overflow-spacer />
        <OverflowItems items={rightItems} shown={shownItems} />
        <Popover.Root>
          <Tooltip content={t('pdf.history')}>
            <Popover.Trigger asChild>
              <Button variant="ghost" size="icon-sm" aria-label={t('pdf.history')} className="shrink-0 text-muted-foreground hover:text-foreground" data-testid="history-button">
                <History />
              </Button>
            </Popover.Trigger>
          </Tooltip>
          <Popover.Portal>
            <Popover.Content
              align="end"
              sideOffset={6}
              collisionPadding={8}
              className="z-50 w-[min(24rem,calc(100vw-1rem))] overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-lg"
            >
              <HistoryPanel />
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
        <OverflowMenu items={toolbarItems} shown={shownItems} label={t('toolbar.more')} testId="pdf-toolbar-more" />
      </div>
      <CompileTimeLimitDialog open={limitOpen} onOpenChange={setLimitOpen} />
      {visualOn && <VisualReportStatus metadata={visual.metadata} />}
      {errorShown && bytes && (
        <div className="flex max-h-40 shrink-0 gap-2 overflow-auto border-b bg-destructive/5 px-3 py-2" data-testid="compile-error-bar">
          {hasErrorsSection(errorShown) ? (
            <CompileErrorList rows={errors} className="min-w-0 flex-1" compact />
          ) : (
            <pre className="min-w-0 flex-1 whitespace-pre-wrap break-words font-mono text-xs text-destructive">{errorShown}</pre>
          )}
          <div className="flex shrink-0 flex-col gap-1">
            <Button size="sm" variant="outline" onClick={() => sendToChat(fixWholeErrorPrompt(errorShown))} data-testid="compile-error-bar-fix">
              {ERROR_BAR_FIX}
            </Button>
            <Button size="sm" variant="outline" onClick={() => compile(true)} data-testid="compile-error-bar-retry">
              {ERROR_BAR_RETRY}
            </Button>
          </div>
        </div>
      )}
      <div className="relative flex min-h-0 flex-1">
        <div className="relative min-h-0 min-w-0 flex-1">
          {pane ??
            (loadError ? (
              <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-sm" data-testid="pdf-load-error">
                <AlertTriangle className="size-6 text-destructive" />
                <strong>{t('pdf.pdfLoadError')}</strong>
                <span className="text-muted-foreground">{loadError}</span>
              </div>
            ) : (
              mounted.map((k) => {
                const isActive = k === key;
                const kept = isActive && visual.active ? visual.bytes : bytesByKey.current.get(k);
                if (!kept) return null;
                return (
                  <div key={k} className={cn('absolute inset-0', !isActive && 'invisible pointer-events-none')}>
                    <ErrorBoundary
                      fallback={
                        <div className="flex h-full flex-col items-center justify-center gap-2 text-sm">
                          <AlertTriangle className="size-6 text-destructive" />
                          {t('pdf.viewerCrashed')}
                          <Button size="sm" onClick={() => compile(true)}>
                            {t('pdf.recompile')}
                          </Button>
                        </div>
                      }
                    >
                      <PdfViewer
                        data={toArrayBuffer(kept)}
                        scale={scale}
                        rootFileId={k}
                        isActive={isActive}
                        artifactId={isActive ? (visual.active ? (visual.metadata.after ?? undefined) : shownBuild?.build.artifactId) : undefined}
                        {...(isActive
                          ? {
                              onError: (m: string) => compileStore.getState().setLoadError(m),
                              onLoadSuccess: setPageCount,
                              onScaleChange: (s: number) => {
                                setFitMode(null);
                                setScale(s);
                              },
                              onTextClick: (text: string, p: number, x: number, y: number) => void onTextClick(text, p, x, y),
                              onSynctexClick: (p: number, x: number, y: number) => void onSynctexClick(p, x, y),
                              onTextSelect: setSelection,
                              onFirstPageSize: (w: number, h: number) => setFirstPage({ width: w, height: h }),
                              onContainerResize: (w: number, h: number) => setViewerSize({ width: w, height: h }),
                              onCurrentPageChange: setCurrentPage,
                              scrollToPageRef,
                              captureMode,
                              onCapture: (cap: Capture) => void onCapture(cap),
                              onCancelCapture: () => setCaptureMode(false),
                              sourceLocation: shownBuild ? proposalBox : sourceBox,
                              ...(visual.active
                                ? {
                                    renderOverlay: (page: number) => (
                                      <VisualOverlay page={page} items={visual.items} selected={visual.selected} scale={scale} onSelect={selectItem} />
                                    ),
                                    selectedRegion: selectedItem?.after[0] ?? null,
                                    onPageClick: (page: number, x: number, y: number) => {
                                      const hit = itemAtPoint(visual.items, page, x, y);
                                      if (hit) selectItem(hit.id);
                                    },
                                  }
                                : {}),
                            }
                          : {})}
                      />
                    </ErrorBoundary>
                  </div>
                );
              })
            ))}
          {captureMode && (
            <div className="pointer-events-none absolute bottom-4 left-1/2 z-30 flex -translate-x-1/2 items-center gap-1.5 rounded-full border bg-popover px-3 py-1.5 text-xs shadow-lg" data-testid="capture-hint">
              {t('pdf.dragToSelect')} <kbd className="rounded border px-1">Esc</kbd> {t('pdf.or')} <kbd className="rounded border px-1">Ctrl+X</kbd> {t('pdf.toCancel')}
            </div>
          )}
          {selection && paneRect && (
            <SelectionActionPopover
              position={{ top: selection.position.top - paneRect.top + 4, left: popoverLeft(selection.position.left, paneRect.left, paneRect.width) }}
              contextLabel={contextLabel(selectionPlace, selection.pageNumber)}
              actions={[
                { id: 'proofread', label: t('editor.proofread'), icon: <SpellCheck /> },
                { id: 'navigate', label: t('pdf.navigateToSource'), icon: <Navigation />, hint: 'dbl-click' },
              ]}
              onSendPrompt={(text) => {
                const attachment = selectionAttachment();
                clearSelections();
                askAgentOrSetUp(() => void chatStore.getState().sendPrompt(text, attachment));
              }}
              onAction={(id) => {
                const attachment = selectionAttachment();
                const place = selectionPlace;
                clearSelections();
                if (id === 'proofread') askAgentOrSetUp(() => void chatStore.getState().sendPrompt(t('pdf.proofread'), attachment));
                else if (id === 'navigate' && place) navigationStore.getState().revealSource(place);
                else if (id === 'navigate' && shownBuild) notify.info(t('pdf.unappliedEdits'));
              }}
              onDismiss={clearSelections}
            />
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
      <PdfExportDialog
        open={exportOpen}
        onOpenChange={(open) => {
          setExportOpen(open);
          if (!open) setExportBytes(null);
        }}
        projectRoot={projectRoot}
        bytes={exportBytes}
      />
    </div>
  );
}

/** One row per compile error; a row whose place is a project file opens it at that line. */
function CompileErrorList({ rows, className, compact }: { rows: readonly CompileErrorRow[]; className?: string; compact?: boolean }) {
  const files = useDocument((s) => s.files);
  const inProject = (file: string) => files.some((f) => normalizeSourcePath(f.relativePath) === normalizeSourcePath(file));
  return (
    <ul className={cn('flex flex-col overflow-auto', compact ? 'gap-0.5' : 'gap-2', className)} data-testid="compile-errors">
      {rows.map((row, i) => {
        const place = rowPlace(row);
        const body = (
          <>
            <span className="flex items-baseline gap-2">
              <span className="min-w-0 flex-1 whitespace-pre-wrap break-words font-medium text-destructive" data-testid="compile-error-message">
                {row.message}
              </span>
              {place && (
                <span className="shrink-0 font-mono text-[11px] text-muted-foreground" data-testid="compile-error-place">
                  {place}
                </span>
              )}
            </span>
            {row.excerpt && <span className="mt-0.5 block truncate font-mono text-[11px] text-muted-foreground">{row.excerpt}</span>}
          </>
        );
        const box = cn('block w-full rounded-md text-left text-xs', compact ? 'px-1.5 py-1' : 'border bg-muted/40 px-3 py-2');
        return (
          <li key={i} data-testid="compile-error-row" data-file={row.file ?? ''} data-line={row.line ?? ''}>
            {place && inProject(row.file!) ? (
              <button
                type="button"
                className={cn(box, 'hover:bg-accent focus-visible:outline-2')}
                onClick={() => navigationStore.getState().revealSource({ file: row.file!, line: row.line!, column: 0 })}
              >
                {body}
              </button>
            ) : (
              <div className={box}>{body}</div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

/** The last source place revealed from the PDF, as data attributes for the end-to-end tests. */
function RevealProbe() {
  const revealed = useStore(navigationStore, (s) => s.revealed);
  return (
    <span
      hidden
      data-testid="pdf-revealed-source"
      data-file={revealed?.file ?? ''}
      data-line={revealed ? String(revealed.line) : ''}
      data-offset={revealed ? String(revealed.offset) : ''}
    />
  );
}
