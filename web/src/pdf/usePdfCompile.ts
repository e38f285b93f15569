// The pane's compile controls: what the project's compile shows, the compile
// request (the project's, or the build of the active chat's proposal), the
// ways to ask for one (Ctrl+Enter, the editor's chat-PDF command) and the
// first PDF of a newly opened project.
import { useCallback, useEffect, useMemo, useRef, type RefObject } from 'react';
import { useDocument } from '@/stores/document';
import { compileStore, useCompile } from '@/stores/compile';
import { COMPILE_CHAT_PDF } from '@/editor/compileCommand';
import type { ProposalResultBuild } from '@/review/useProposalResultBuild';
import { compilePipeline, displayedRoot } from './compilePipeline';
import { prerenderDocument } from './prerender';

/** Ctrl+Enter (Cmd+Enter on a Mac keyboard) compiles. */
export function isCompileShortcut(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }): boolean {
  return (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key === 'Enter';
}

/**
 * What the pane shows of the project, each as a narrow selection: a key typed
 * into a file changes none of them, so the pane (its PDF's pages included)
 * does not render again at every key. Edits reach what follows them (the
 * automatic compile, forward search, a selection's place) by their own means.
 */
export function useCompileControls() {
  const projectRoot = useDocument((s) => s.projectRoot);
  const initialized = useDocument((s) => s.initialized);
  const isSaving = useDocument((s) => s.isSaving);
  const pdfRevision = useCompile((s) => s.pdfRevision);
  const isCompiling = useCompile((s) => s.isCompiling);
  const compileError = useCompile((s) => s.compileError);
  const shownRoot = useMemo(() => compileStore.currentPdfRootId(), [pdfRevision]); // eslint-disable-line react-hooks/exhaustive-deps
  const bytes = useMemo(() => compileStore.currentPdfBytes() ?? null, [pdfRevision]); // eslint-disable-line react-hooks/exhaustive-deps
  const root = useDocument((s) => (s.projectRoot ? displayedRoot(s, shownRoot) : ''));
  const rootPath = useDocument((s) => s.files.find((f) => f.id === root)?.relativePath ?? null);
  const activeType = useDocument((s) => s.files.find((f) => f.id === s.activeFileId)?.type ?? null);
  const activePath = useDocument((s) => s.files.find((f) => f.id === s.activeFileId)?.relativePath ?? null);
  return { projectRoot, root, rootPath, activeType, activePath, initialized, isSaving, isCompiling, compileError, bytes };
}

/**
 * A compile's PDF starts opening and drawing in the worker the moment it is
 * stored, before the pane renders again for it. `projectPdf` is the project's
 * PDF the pane shows (null while it shows a proposal's build).
 */
export function usePrerenderOnStore(projectPdf: Uint8Array | null): void {
  const shown = useRef<Uint8Array | null>(null);
  shown.current = projectPdf;
  useEffect(
    () =>
      compileStore.subscribe((next, prev) => {
        if (next.pdfRevision === prev.pdfRevision || !shown.current) return;
        const stored = compileStore.currentPdfBytes();
        if (stored && stored !== shown.current) void prerenderDocument(stored, shown.current);
      }),
    [],
  );
}

/**
 * The compile request: the proposal's build while the active chat has one,
 * else the project's. The editor's compile command asks for the proposal's
 * build through COMPILE_CHAT_PDF; Ctrl+Enter compiles unless an editor handled it.
 */
export function usePdfCompile(result: RefObject<ProposalResultBuild>): (force?: boolean, fromDisplayedRoot?: boolean) => void {
  const compile = useCallback(
    (force = true, fromDisplayedRoot = false) => {
      if (result.current.proposal) result.current.compile();
      else void compilePipeline.requestCompile(force, fromDisplayedRoot);
    },
    [result],
  );

  useEffect(() => {
    const onCompileChat = () => result.current.compile();
    window.addEventListener(COMPILE_CHAT_PDF, onCompileChat);
    return () => window.removeEventListener(COMPILE_CHAT_PDF, onCompileChat);
  }, [result]);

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

  return compile;
}

/** The first PDF of a project the pane has not handled yet: the stored one, or a compile. */
export function useFirstPdf(projectRoot: string | null, initialized: boolean, shown: { bytes: unknown; error: unknown; busy: boolean; proposalMode: boolean }): void {
  const handledRoot = useRef<string | null>(null);
  const { bytes, error, busy, proposalMode } = shown;
  useEffect(() => {
    if (!projectRoot || !initialized || bytes || error || busy || proposalMode) return;
    if (handledRoot.current === projectRoot) return;
    handledRoot.current = projectRoot;
    void compilePipeline.loadFirstPdf();
  }, [projectRoot, initialized, bytes, error, busy, proposalMode]);
}
