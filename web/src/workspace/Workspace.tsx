// The workspace shown while a project is open: a row of three resizable panes.
import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Panel, PanelGroup, PanelResizeHandle, type ImperativePanelHandle } from 'react-resizable-panels';
import { useStore } from 'zustand';
import { useI18n } from '@/i18n/I18nProvider';
import { setWindowTitle } from '@/lib/shell';
import { PRODUCT_NAME } from '@/entry/startup';
import { later } from '@/entry/later';
import { useDocument } from '@/stores/document';
import { chatStore } from '@/stores/chat';
import {
  collapsedSizePercent,
  EDITOR_CHAT,
  editorChatDefaultSize,
  layoutStore,
  PDF_PREVIEW,
  SIDEBAR,
  SIDEBAR_ANIMATION_MS,
  sidebarDefaultPercent,
  sidebarMinPercent,
  smoothstep,
  useLayout,
  withCodeVisible,
  withPdfVisible,
} from '@/stores/layout';
import { isTogglePdfShortcut } from './shortcuts';
import { ProjectSidebar, type LayoutControls } from './ProjectSidebar';
import { PdfPreview } from '@/pdf/PdfPreview';
import { ChatPanel } from '@/chat/ChatPanel';
import { ReviewPanel } from '@/review/ReviewPanel';
import { startSession } from '@/session/session';

// The session follows every open and close from the moment this chunk loads:
// after the home screen's first paint, or when a project opens before that,
// in either case before the workspace first renders and compiles.
startSession();

export const INITIAL_PROMPT_DELAY_MS = 500;

// The editor is a chunk of its own, loaded after the idle-callback stand-in
// that its parser looks for when it loads. It follows the workspace's chunk
// after the home screen's first paint: fetched and parsed while a project
// opens, it held up the first frames of the workspace.
const loadEditorPane = () => import('@/editor/idle').then(() => import('@/editor/EditorPane'));
later.load(loadEditorPane);
const EditorPane = lazy(loadEditorPane);

/** The window title of an open project: its folder name and the product name. */
export function workspaceTitle(projectRoot: string): string {
  const parts = projectRoot.split(/[/\\]/).filter(Boolean);
  const name = parts[parts.length - 1] ?? '';
  return `${name || PRODUCT_NAME} - ${PRODUCT_NAME}`;
}

/** A place in the layout whose panel comes later: a neutral surface that says what it will hold. */
function EmptyPane({ testId, className, hint }: { testId: string; className?: string; hint?: string }) {
  return (
    <div data-testid={testId} className={`flex h-full w-full items-center justify-center bg-background p-6 ${className ?? ''}`}>
      {hint && (
        <p className="text-center text-sm text-muted-foreground" data-testid={`${testId}-hint`}>
          {hint}
        </p>
      )}
    </div>
  );
}

function WorkspaceLayout() {
  const pdfVisible = useLayout((s) => s.visible);
  // The row fills the window; until it is measured the window's width stands in.
  const [sidebarMin, setSidebarMin] = useState(() => sidebarMinPercent(window.innerWidth));
  const [sidebarStart] = useState(() => sidebarDefaultPercent(window.innerWidth));
  const [collapsed, setCollapsed] = useState(false);
  const [codeVisible, setCodeVisibleState] = useState(true);
  const sidebarRef = useRef<ImperativePanelHandle>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const collapsedSize = useRef(collapsedSizePercent(0));
  const rememberedSize = useRef<number>(sidebarStart);
  const animating = useRef(false);
  const frame = useRef<number | null>(null);
  const [collapsedPct, setCollapsedPct] = useState(collapsedSize.current);
  const collapsedRef = useRef(collapsed);
  collapsedRef.current = collapsed;

  const recomputeCollapsed = useCallback(() => {
    const width = rowRef.current?.getBoundingClientRect().width || window.innerWidth;
    const pct = collapsedSizePercent(width);
    collapsedSize.current = pct;
    setCollapsedPct(pct);
    setSidebarMin(sidebarMinPercent(width));
    return pct;
  }, []);

  const cancelAnimation = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    animating.current = false;
  };

  const animateTo = useCallback((target: number) => {
    cancelAnimation();
    const panel = sidebarRef.current;
    if (!panel) return;
    const start = panel.getSize();
    const began = performance.now();
    animating.current = true;
    const step = (now: number) => {
      const p = Math.min(1, (now - began) / SIDEBAR_ANIMATION_MS);
      panel.resize(start + (target - start) * smoothstep(p));
      if (p < 1) frame.current = requestAnimationFrame(step);
      else {
        panel.resize(target);
        frame.current = null;
        animating.current = false;
      }
    };
    frame.current = requestAnimationFrame(step);
  }, []);

  const collapse = useCallback(() => {
    const target = recomputeCollapsed();
    const size = sidebarRef.current?.getSize() ?? 0;
    if (size >= sidebarMin) rememberedSize.current = size;
    setCollapsed(true);
    animateTo(target);
  }, [animateTo, recomputeCollapsed, sidebarMin]);

  const expand = useCallback(() => {
    setCollapsed(false);
    animateTo(rememberedSize.current);
  }, [animateTo]);

  const onToggleCollapsed = useCallback(() => (collapsed ? expand() : collapse()), [collapsed, collapse, expand]);

  useLayoutEffect(() => {
    recomputeCollapsed();
    const row = rowRef.current;
    if (!row) return;
    const observer = new ResizeObserver(() => {
      const pct = recomputeCollapsed();
      if (collapsedRef.current && !animating.current) sidebarRef.current?.resize(pct);
    });
    observer.observe(row);
    return () => {
      observer.disconnect();
      cancelAnimation();
    };
  }, [recomputeCollapsed]);

  const setCodeVisible = useCallback(
    (value: boolean) => {
      const next = withCodeVisible({ codeVisible, pdfVisible: layoutStore.getState().visible }, value);
      layoutStore.getState().setVisible(next.pdfVisible);
      setCodeVisibleState(next.codeVisible);
    },
    [codeVisible],
  );
  const setPdfVisible = useCallback(
    (value: boolean) => {
      const next = withPdfVisible({ codeVisible, pdfVisible: layoutStore.getState().visible }, value);
      setCodeVisibleState(next.codeVisible);
      layoutStore.getState().setVisible(next.pdfVisible);
    },
    [codeVisible],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isTogglePdfShortcut(e)) return;
      e.preventDefault();
      setPdfVisible(!layoutStore.getState().visible);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [setPdfVisible]);

  const controls: LayoutControls = {
    codeVisible,
    pdfVisible,
    sidebarVisible: !collapsed,
    setCodeVisible,
    setPdfVisible,
    setSidebarVisible: (value) => (value ? expand() : collapse()),
  };

  return (
    <div ref={rowRef} className="h-full w-full" data-testid="workspace">
      <PanelGroup direction="horizontal" autoSaveId={undefined}>
        <Panel
          id={SIDEBAR.id}
          order={SIDEBAR.order}
          ref={sidebarRef}
          defaultSize={sidebarStart}
          minSize={sidebarMin}
          maxSize={SIDEBAR.maxSize}
          collapsible
          collapsedSize={collapsedPct}
          onCollapse={() => setCollapsed(true)}
          onExpand={() => setCollapsed(false)}
          onResize={(size) => {
            if (!animating.current && size >= sidebarMin) rememberedSize.current = size;
          }}
          data-testid="pane-sidebar"
        >
          <ProjectSidebar collapsed={collapsed} onToggleCollapsed={onToggleCollapsed} layoutControls={controls} />
        </Panel>
        <PanelResizeHandle className="w-px bg-border transition-colors data-[resize-handle-state=drag]:bg-ring data-[resize-handle-state=hover]:bg-ring/60" />
        <Panel
          id={EDITOR_CHAT.id}
          order={EDITOR_CHAT.order}
          defaultSize={editorChatDefaultSize(pdfVisible, sidebarStart)}
          minSize={EDITOR_CHAT.minSize}
        >
          <div className="flex h-full flex-col" data-testid="pane-editor-chat">
            {codeVisible && (
              <div className="min-h-0 flex-1" data-testid="pane-editor">
                <Suspense fallback={<EmptyPane testId="pane-editor-loading" />}>
                  <EditorPane />
                </Suspense>
              </div>
            )}
            <ReviewPanel />
            <ChatPanel fill={!codeVisible} />
          </div>
        </Panel>
        {pdfVisible && (
          <>
            <PanelResizeHandle className="w-px bg-border transition-colors data-[resize-handle-state=drag]:bg-ring data-[resize-handle-state=hover]:bg-ring/60" />
            <Panel id={PDF_PREVIEW.id} order={PDF_PREVIEW.order} defaultSize={PDF_PREVIEW.defaultSize} minSize={PDF_PREVIEW.minSize}>
              <div className="h-full w-full" data-testid="pane-pdf">
                <PdfPreview />
              </div>
            </Panel>
          </>
        )}
      </PanelGroup>
    </div>
  );
}

export function Workspace() {
  const { t } = useI18n();
  const projectRoot = useDocument((s) => s.projectRoot);
  const initialized = useDocument((s) => s.initialized);
  const restoringChats = useStore(chatStore, (s) => s.restoringChats);

  useEffect(() => {
    if (projectRoot) void setWindowTitle(workspaceTitle(projectRoot)).catch(() => undefined);
  }, [projectRoot]);

  useEffect(() => {
    if (!initialized || restoringChats) return;
    const timer = setTimeout(() => {
      const prompt = chatStore.getState().consumePendingInitialPrompt();
      if (prompt) void chatStore.getState().sendPrompt(prompt);
    }, INITIAL_PROMPT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [initialized, restoringChats]);

  if (!initialized) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-muted-foreground" data-testid="workspace-loading">
        {t('layout.loadingProject')}
      </div>
    );
  }
  return <WorkspaceLayout />;
}
