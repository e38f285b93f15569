// The middle pane: the toolbar, the find bar, the active file (the source
// editor, an image, a PDF or the large-file notice) and the problems list.
// Loaded on demand: the home screen never pays for the editor.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTheme } from 'next-themes';
import { findNext, findPrevious, setSearchQuery } from '@codemirror/search';
import { EditorSelection } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { ContextMenu } from 'radix-ui';
import { FileText, Lock } from 'lucide-react';
import { useStore } from 'zustand';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { LARGE_FILE_BYTES } from '@/lib/fileAccess';
import { activeContent, documentStore, saveFromShortcut, useActiveFileShape, useDocument, type ProjectFile } from '@/stores/document';
import { chatStore } from '@/stores/chat';
import { projectLockStore } from '@/stores/projectLock';
import { askAgentOrSetUp, useAgentStatus } from '@/chat/agentStatus';
import { useSettings } from '@/stores/settings';
import { CodeEditor, type SelectionAnchor } from './CodeEditor';
import { runCompileCommand } from './compileCommand';
import { EditorSearchBar } from './EditorSearchBar';
import { EditorToolbar } from './EditorToolbar';
import { countMatches, findQuery, stepMatch } from './find';
import { ImageViewer } from './ImageViewer';
import { PdfFileView } from './PdfFileView';
import { ProblemsPanel } from './ProblemsPanel';
import { allProblemsPrompt, oneProblemPrompt, popoverLeft, popoverTop, selectionLabel, type Problem } from './prompts';
import { READ_ONLY_TEXT, readOnlyReason, type ReadOnlyReason } from './readOnly';
import { SelectionPrompt } from './SelectionPrompt';
import { isShowInPdfShortcut, SHOW_IN_PDF_KEYS, showCursorInPdf } from './showInPdf';
import { copyText } from '@/lib/clipboard';
import { errorText, notify } from '@/lib/notify';

const isText = (f: Pick<ProjectFile, 'type'>) => f.type === 'tex' || f.type === 'bib' || f.type === 'style' || f.type === 'other';

export function largeFileText(size: number | undefined): string {
  const shown = size === undefined ? 'unknown size' : `${(size / LARGE_FILE_BYTES).toFixed(1)} MB`;
  return `This file is large (${shown}). Opening it may slow down the editor.`;
}

function LargeFileNotice({ file }: { file: Pick<ProjectFile, 'id' | 'name' | 'fileSize'> }) {
  const { t } = useI18n();
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="flex max-w-md flex-col items-center gap-3 rounded-xl border bg-card p-6 text-center shadow-sm" data-testid="large-file-notice">
        <FileText className="size-6 text-muted-foreground" />
        <div className="text-sm font-medium">{file.name}</div>
        <p className="text-sm text-muted-foreground">{largeFileText(file.fileSize)}</p>
        <Button size="sm" onClick={() => void documentStore.getState().loadFileContent(file.id)} data-testid="open-anyway">
          {t('editor.openAnyway')}
        </Button>
      </div>
    </div>
  );
}

/** Why the editor takes no typing, in place above it, with the way out where there is one. */
function ReadOnlyBar({ reason }: { reason: ReadOnlyReason }) {
  const { t } = useI18n();
  return (
    <div
      role="status"
      className="flex shrink-0 items-center gap-2 border-b bg-amber-500/10 px-3 py-1.5 text-xs text-foreground"
      data-testid="editor-read-only"
      data-reason={reason}
    >
      <Lock className="size-3.5 shrink-0 text-amber-600 dark:text-amber-400" />
      <span className="min-w-0 flex-1">{t(READ_ONLY_TEXT[reason])}</span>
      {reason === 'agent-turn' && (
        <Button size="sm" variant="outline" className="h-6 px-2 text-xs" onClick={() => void chatStore.getState().cancelExecution()} data-testid="editor-stop-agent">
          {t('editor.stopAgent')}
        </Button>
      )}
    </div>
  );
}

const MENU_ITEM = 'flex cursor-default items-center justify-between gap-6 rounded px-2 py-1.5 outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent';

/** The editor's own context menu: show the line in the PDF, and the clipboard. */
function EditorContextMenu({ view, readOnly, children }: { view: EditorView | null; readOnly: boolean; children: React.ReactNode }) {
  const { t } = useI18n();
  const [hasSelection, setHasSelection] = useState(false);
  const selected = () => (view ? view.state.sliceDoc(view.state.selection.main.from, view.state.selection.main.to) : '');
  const copy = async (cut: boolean) => {
    const text = selected();
    if (!view || !text) return;
    try {
      await copyText(text);
    } catch (error) {
      notify.error(t('editor.copyFailed') + errorText(error));
      return;
    }
    if (cut && !view.state.readOnly) view.dispatch(view.state.replaceSelection(''));
    view.focus();
  };
  return (
    <ContextMenu.Root
      onOpenChange={(open) => {
        if (open) setHasSelection(!!view && !view.state.selection.main.empty);
      }}
    >
      <ContextMenu.Trigger asChild>
        <div
          className="h-full"
          onContextMenu={(e) => {
            // A right click outside the selection puts the cursor where it was made, as editors do.
            if (!view) return;
            const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
            const main = view.state.selection.main;
            if (pos !== null && (pos < main.from || pos > main.to)) view.dispatch({ selection: EditorSelection.cursor(pos) });
          }}
        >
          {children}
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-50 min-w-52 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md" data-testid="editor-context-menu">
          <ContextMenu.Item className={MENU_ITEM} onSelect={() => showCursorInPdf()} data-testid="editor-menu-show-in-pdf">
            {t('editor.showInPdf')}
            <span className="text-xs text-muted-foreground">{SHOW_IN_PDF_KEYS}</span>
          </ContextMenu.Item>
          <ContextMenu.Separator className="my-1 h-px bg-border" />
          <ContextMenu.Item className={MENU_ITEM} disabled={!hasSelection || readOnly} onSelect={() => void copy(true)}>
            {t('editor.cut')}
            <span className="text-xs text-muted-foreground">Ctrl+X</span>
          </ContextMenu.Item>
          <ContextMenu.Item className={MENU_ITEM} disabled={!hasSelection} onSelect={() => void copy(false)}>
            {t('editor.copy')}
            <span className="text-xs text-muted-foreground">Ctrl+C</span>
          </ContextMenu.Item>
          <ContextMenu.Item
            className={MENU_ITEM}
            onSelect={() => {
              if (!view) return;
              view.dispatch({ selection: EditorSelection.range(0, view.state.doc.length) });
              view.focus();
            }}
          >
            {t('editor.selectAll')}
            <span className="text-xs text-muted-foreground">Ctrl+A</span>
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

interface PromptState {
  label: string;
  from: number;
  to: number;
  anchor: SelectionAnchor;
}

export default function EditorPane() {
  const { t } = useI18n();
  const { resolvedTheme } = useTheme();
  // The shown file without its text: typing into it renders nothing here.
  const file = useActiveFileShape();
  const vimMode = useSettings((s) => s.vimMode);
  const fontSize = useSettings((s) => s.editorFontSize);
  const pane = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<EditorView | null>(null);
  const [problems, setProblems] = useState<Problem[]>([]);
  const [imageScale, setImageScale] = useState(1);
  const [cropMode, setCropMode] = useState(false);
  const [findOpen, setFindOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [current, setCurrent] = useState(0);
  const [focusToken, setFocusToken] = useState(0);
  const [prompt, setPrompt] = useState<PromptState | null>(null);
  const agentReady = useAgentStatus((s) => s.status === 'ready');
  const agentReadyRef = useRef(agentReady);
  agentReadyRef.current = agentReady;
  const readOnly = useStore(projectLockStore, (lock) => readOnlyReason(file, lock));
  const findOpenRef = useRef(findOpen);
  findOpenRef.current = findOpen;
  const promptRef = useRef(prompt);
  promptRef.current = prompt;

  const fileId = file?.id ?? '';
  const textLoaded = !!file && isText(file) && file.textLoaded;
  // The text is followed here only while the find bar counts in it.
  const findText = useDocument((s) => (findOpen && textLoaded ? (activeContent(s) ?? '') : ''));
  const count = useMemo(() => (findOpen && query ? countMatches(findText, query) : 0), [findText, findOpen, query]);

  useEffect(() => {
    setImageScale(1);
    setCropMode(false);
    setPrompt(null);
  }, [fileId]);
  useEffect(() => {
    if (!agentReady) setPrompt(null);
  }, [agentReady]);
  // The counter follows the shown file's content.
  useEffect(() => setCurrent((c) => (count === 0 ? 0 : Math.min(Math.max(c, 1), count))), [count]);

  const toggleCrop = useCallback(() => setCropMode((on) => !on), []);
  const openFind = useCallback(() => {
    setFindOpen(true);
    setFocusToken((n) => n + 1);
  }, []);
  const closeFind = useCallback((keepQuery: boolean) => {
    if (!findOpenRef.current) return false;
    setFindOpen(false);
    if (!keepQuery) setQuery('');
    viewRef.current?.focus();
    return true;
  }, []);
  const viewRef = useRef<EditorView | null>(null);
  viewRef.current = view;

  // Ctrl+F anywhere in the window while the pane is shown; Ctrl+Alt+J shows the cursor's line in the PDF.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        openFind();
      } else if (isShowInPdfShortcut(e)) {
        e.preventDefault();
        showCursorInPdf();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [openFind]);

  // The editor's own search follows the query (its panel is never opened).
  useEffect(() => {
    if (!view) return;
    view.dispatch({ effects: setSearchQuery.of(findQuery(findOpen ? query : '')) });
  }, [view, query, findOpen]);

  const onQueryChange = (next: string) => {
    setQuery(next);
    const v = viewRef.current;
    if (!v) return;
    v.dispatch({ effects: setSearchQuery.of(findQuery(next)) });
    if (next) {
      // Select the next occurrence from the cursor, without moving the focus.
      const from = v.state.selection.main.from;
      v.dispatch({ selection: EditorSelection.cursor(from) });
      findNext(v);
    }
    setCurrent(countMatches(activeContent(documentStore.getState()) ?? '', next) > 0 ? 1 : 0);
  };

  const onStep = (direction: 1 | -1, fromField: boolean) => {
    const v = viewRef.current;
    if (!query || count === 0) return;
    if (v) (direction === 1 ? findNext : findPrevious)(v);
    setCurrent((c) => stepMatch(c, count, direction));
    if (fromField) setFocusToken((n) => n + 1);
    else v?.focus();
  };

  // "Fix with Chat" without a ready agent opens its setup rather than post to a chat that cannot answer.
  const sendPrompt = (text: string) => askAgentOrSetUp(() => void chatStore.getState().sendPrompt(text));
  const fixOne = useCallback((line: number, message: string) => {
    const name = documentStore.getState().files.find((f) => f.id === documentStore.getState().activeFileId)?.relativePath ?? 'main.tex';
    askAgentOrSetUp(() => void chatStore.getState().sendPrompt(oneProblemPrompt(name, line, message)));
  }, []);
  const keys = useMemo(
    () => ({ compile: () => void runCompileCommand(), save: saveFromShortcut, openFind, closeFind: () => closeFind(true), onFixWithChat: fixOne }),
    [openFind, closeFind, fixOne],
  );

  // The prompt lives exactly as long as its selection, and only while an agent can take it.
  const onSelection = useCallback((sel: { from: number; to: number; anchor: SelectionAnchor } | null) => {
    const v = viewRef.current;
    const path = documentStore.getState().files.find((f) => f.id === documentStore.getState().activeFileId)?.relativePath;
    if (!sel || !v || !path || !agentReadyRef.current) {
      if (!sel) documentStore.getState().setSelectionRange(null);
      setPrompt(null);
      return;
    }
    const at = (pos: number) => {
      const line = v.state.doc.lineAt(pos);
      return { line: line.number, column: pos - line.from + 1 };
    };
    setPrompt({ label: selectionLabel(path, at(sel.from), at(sel.to)), from: sel.from, to: sel.to, anchor: sel.anchor });
  }, []);

  const usePrompt = (text: string) => {
    const p = promptRef.current;
    setPrompt(null);
    documentStore.getState().setSelectionRange(null);
    const current = documentStore.getState().files.find((f) => f.id === documentStore.getState().activeFileId);
    if (!p || !current?.content) {
      void chatStore.getState().sendPrompt(text);
      return;
    }
    void chatStore.getState().sendPrompt(text, {
      label: p.label,
      filePath: current.relativePath,
      selectedText: current.content.slice(p.from, p.to),
    });
    chatStore.getState().requestPinnedContextRemoval([p.label]);
  };

  let body: React.ReactNode;
  // With no file open the pane says how to fill it.
  if (!file)
    body = (
      <div className="flex h-full items-center justify-center p-4 text-center text-sm text-muted-foreground" data-testid="pane-editor-hint">
        {t('layout.openFileHint')}
      </div>
    );
  else if (file.type === 'pdf') body = <PdfFileView file={file} imageScale={imageScale} onImageScaleChange={setImageScale} />;
  else if (!isText(file)) body = <ImageViewer file={file} scale={imageScale} onScaleChange={setImageScale} cropMode={cropMode} onCropModeChange={setCropMode} />;
  else if (!textLoaded) body = <LargeFileNotice file={file} />;
  else
    body = (
      <EditorContextMenu view={view} readOnly={readOnly !== null}>
      <CodeEditor
        key={file.id}
        fileId={file.id}
        relativePath={file.relativePath}
        type={file.type}
        dark={resolvedTheme === 'dark'}
        fontSize={fontSize}
        vimMode={vimMode}
        readOnly={readOnly !== null}
        fixLabel={t('problems.fixWithChat')}
        paneRef={pane}
        keys={keys}
        onView={setView}
        onProblems={setProblems}
        onSelection={onSelection}
      />
      </EditorContextMenu>
    );

  const imageMode = !!file && !isText(file);
  const paneWidth = pane.current?.clientWidth ?? 0;
  const paneHeight = pane.current?.clientHeight ?? 0;
  // A selection scrolled wholly out of the pane has no prompt.
  const promptShown = !!prompt && !findOpen && textLoaded && prompt.anchor.below > 0 && prompt.anchor.above < paneHeight;
  return (
    <div className="flex h-full min-h-0 flex-col bg-background" data-testid="editor-pane">
      <EditorToolbar
        editorView={textLoaded ? view : null}
        fileType={imageMode ? 'image' : 'text'}
        imageScale={imageScale}
        onImageScaleChange={setImageScale}
        cropMode={cropMode}
        onCropToggle={toggleCrop}
        isPdf={file?.type === 'pdf'}
        readOnly={readOnly !== null}
      />
      {findOpen && textLoaded && (
        <EditorSearchBar
          query={query}
          current={current}
          count={count}
          focusToken={focusToken}
          onQueryChange={onQueryChange}
          onStep={onStep}
          onClose={() => closeFind(false)}
        />
      )}
      {textLoaded && readOnly && <ReadOnlyBar reason={readOnly} />}
      <div ref={pane} className="relative min-h-0 flex-1" data-testid="editor-content">
        {body}
        {promptShown && (
          <SelectionPrompt
            label={prompt.label}
            left={popoverLeft(prompt.anchor.left, paneWidth)}
            top={(height) => popoverTop(prompt.anchor, height, paneHeight)}
            onSend={usePrompt}
            onProofread={() => usePrompt(t('pdf.proofread'))}
            onDismiss={() => {
              setPrompt(null);
              documentStore.getState().setSelectionRange(null);
            }}
          />
        )}
      </div>
      {textLoaded && problems.length > 0 && (
        <ProblemsPanel
          diagnostics={problems}
          fileName={file?.relativePath ?? 'main.tex'}
          onNavigate={(from) => documentStore.getState().requestJumpToPosition(from)}
          onFixWithChat={(p) => sendPrompt(oneProblemPrompt(file?.relativePath ?? 'main.tex', p.line, p.message))}
          onFixAllWithChat={() => sendPrompt(allProblemsPrompt(file?.relativePath ?? 'main.tex', problems))}
        />
      )}
    </div>
  );
}
