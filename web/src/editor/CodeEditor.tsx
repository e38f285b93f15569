// One CodeMirror view for one text file: built when the file is shown, taken
// down (its state, with the undo history, and its scroll remembered) when
// another is. It mirrors the store's content into the editor and the
// editor's edits into the store. The text is taken from the store, not as a
// prop, so a key typed here renders nothing around the editor.
import { useEffect, useRef, useState } from 'react';
import { EditorSelection, EditorState, StateEffect } from '@codemirror/state';
import { forEachDiagnostic } from '@codemirror/lint';
import { EditorView, type ViewUpdate } from '@codemirror/view';
import { documentStore, watchActiveContent } from '@/stores/document';
import { isProjectLocked } from '@/stores/projectLock';
import { navigationStore } from '@/stores/navigation';
import { lintProject } from './lint';
import { setActiveEditor } from './location';
import { nextDocText, type DocText } from './docText';
import { recallView, rememberView, type ViewPosition } from './viewMemory';
import {
  editorExtensions,
  externalSync,
  fontExtension,
  fontSlot,
  loadVim,
  readOnlyExtension,
  readOnlySlot,
  themeExtension,
  themeSlot,
  vimSlot,
  type EditorCallbacks,
} from './codemirror';
import type { Problem, PromptAnchor } from './prompts';

/** Pixels from the pane's left and top edges. */
export interface SelectionAnchor extends PromptAnchor {
  left: number;
}

export interface CodeEditorProps {
  fileId: string;
  relativePath: string;
  type: string;
  dark: boolean;
  fontSize: number;
  vimMode: boolean;
  /** Nothing typed gets in (the pane says why above the editor). */
  readOnly: boolean;
  fixLabel: string;
  /** The element the anchor coordinates are relative to. */
  paneRef: React.RefObject<HTMLElement | null>;
  keys: Pick<EditorCallbacks, 'compile' | 'save' | 'openFind' | 'closeFind' | 'onFixWithChat'>;
  onView(view: EditorView | null): void;
  onProblems(problems: Problem[]): void;
  /**
   * A non-empty selection (not the whole document) with its anchor, or null:
   * the selection went, the document changed, or it scrolled out of view.
   */
  onSelection(selection: { from: number; to: number; anchor: SelectionAnchor } | null): void;
}

function sameProblems(a: readonly Problem[], b: readonly Problem[]): boolean {
  return a.length === b.length && a.every((p, i) => p.from === b[i]?.from && p.message === b[i]?.message);
}

export function CodeEditor(props: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  // The file's text in the store as the view was made.
  const initial = useRef<string | null>(null);
  initial.current ??= documentStore.getState().files.find((f) => f.id === props.fileId)?.content ?? '';
  const lastSynced = useRef<string>(initial.current);
  const problemsRef = useRef<Problem[]>([]);
  // The last edited document's text, so the next edit's is made from it.
  const docText = useRef<DocText | null>(null);
  const [viewReady, setViewReady] = useState(0);

  // Store to editor: content that changed elsewhere (a refresh, a review) replaces the document.
  // A remembered state may hold older text than the store, so the first sync always compares.
  const syncFromStore = (view: EditorView, content: string | undefined, always = false) => {
    if (content === undefined || (!always && content === lastSynced.current)) return;
    lastSynced.current = content;
    if (view.state.doc.toString() === content) return;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: content }, annotations: externalSync.of(true) });
  };

  // Build and take down.
  useEffect(() => {
    const p = propsRef.current;
    const content = initial.current ?? '';
    /** Reports the main selection with where its prompt may go, measured after layout. */
    const showSelection = (view: EditorView) => {
      const main = view.state.selection.main;
      if (main.empty || (main.from === 0 && main.to === view.state.doc.length)) {
        propsRef.current.onSelection(null);
        return;
      }
      documentStore.getState().setSelectionRange({ start: main.from, end: main.to });
      const { from, to, head } = main;
      view.requestMeasure({
        read: (v) => {
          const start = v.coordsAtPos(from, 1);
          const end = v.coordsAtPos(to, -1);
          const cursor = v.coordsAtPos(head, head === from ? 1 : -1);
          const pane = propsRef.current.paneRef.current?.getBoundingClientRect();
          if (!start || !end || !cursor || !pane) return null;
          return {
            left: start.left - pane.left,
            below: end.bottom - pane.top,
            above: start.top - pane.top,
            cursorTop: cursor.top - pane.top,
            cursorBottom: cursor.bottom - pane.top,
          };
        },
        write: (anchor) => {
          // A selection scrolled out of sight has no prompt.
          const current = view.state.selection.main;
          if (current.from !== from || current.to !== to) return;
          propsRef.current.onSelection(anchor ? { from, to, anchor } : null);
        },
      });
    };
    const onUpdate = (u: ViewUpdate) => {
      const cur = propsRef.current;
      // The store's own content coming back needs no write: the file would
      // show as changed after every refresh and be saved again for nothing.
      if (u.docChanged && !u.transactions.every((tr) => !tr.docChanged || tr.annotation(externalSync))) {
        docText.current = nextDocText(docText.current, u.startState.doc, u.state.doc, u.changes);
        const text = docText.current.text;
        lastSynced.current = text;
        documentStore.getState().setContent(text);
      }
      if (u.selectionSet || u.docChanged) {
        // The PDF side's "show in PDF" and forward search start from here.
        const line = u.state.doc.lineAt(u.state.selection.main.head).number;
        navigationStore.getState().setCursor({ file: propsRef.current.fileId, line });
      }
      // An edit ends the selection's prompt: it would sit over the lines being typed.
      if (u.docChanged) cur.onSelection(null);
      else if (u.selectionSet) showSelection(u.view);
      const problems: Problem[] = [];
      forEachDiagnostic(u.state, (d, from, to) => {
        const severity = d.severity === 'error' || d.severity === 'warning' ? d.severity : 'info';
        problems.push({ from, to, severity, message: d.message, line: u.state.doc.lineAt(from).number });
      });
      if (!sameProblems(problems, problemsRef.current)) {
        problemsRef.current = problems;
        cur.onProblems(problems);
      }
    };
    const callbacks: EditorCallbacks = {
      isLocked: isProjectLocked,
      compile: () => propsRef.current.keys.compile(),
      save: () => propsRef.current.keys.save(),
      openFind: () => propsRef.current.keys.openFind(),
      closeFind: () => propsRef.current.keys.closeFind(),
      onFixWithChat: (line, message) => propsRef.current.keys.onFixWithChat(line, message),
      lintProject: () => lintProject(propsRef.current.fileId, documentStore.getState().files),
      onUpdate,
    };
    // The state is made now and the view in the next task: for a long file
    // each half is a task of its own, so neither holds the page for long.
    const remembered = recallView(p.fileId);
    const extensions = editorExtensions(
      { relativePath: p.relativePath, type: p.type },
      { dark: p.dark, fontSize: p.fontSize, fixLabel: p.fixLabel, readOnly: p.readOnly },
      callbacks,
    );
    // A file shown before comes back in the state it was left in, undo history
    // and all; the new extensions carry this view's callbacks.
    const state = remembered?.state
      ? remembered.state.update({ effects: StateEffect.reconfigure.of(extensions) }).state
      : EditorState.create({
          doc: content,
          selection: remembered ? EditorSelection.cursor(Math.min(remembered.cursor, content.length)) : undefined,
          extensions,
        });
    let view: EditorView | null = null;
    let scroll: ViewPosition['scroll'];
    const build = setTimeout(() => {
      const latest = propsRef.current;
      // A remembered place is a line and its offset, kept however the heights
      // of lines not yet drawn were estimated.
      const built = new EditorView({ state, parent: host.current!, scrollTo: remembered?.scroll });
      view = built;
      viewRef.current = built;
      // End-to-end tests reach the view through its element.
      (host.current as HTMLElement & { cmView?: EditorView }).cmView = built;
      // What changed while the view was being made.
      built.dispatch({
        effects: [
          themeSlot.reconfigure(themeExtension(latest.dark)),
          fontSlot.reconfigure(fontExtension(latest.fontSize)),
          readOnlySlot.reconfigure(readOnlyExtension(latest.readOnly)),
        ],
      });
      syncFromStore(built, documentStore.getState().files.find((f) => f.id === latest.fileId)?.content, true);
      scroll = remembered?.scroll;
      // The prompt follows its selection when the text scrolls. The place is
      // taken here: once the view is taken out of the page it reads as the top.
      built.scrollDOM.addEventListener('scroll', () => {
        scroll = built.scrollSnapshot();
        if (!built.state.selection.main.empty) showSelection(built);
      }, { passive: true });
      setActiveEditor({
        fileId: latest.fileId,
        cursor: () => {
          const head = built.state.selection.main.head;
          const line = built.state.doc.lineAt(head);
          return { line: line.number, column: head - line.from + 1, lineText: line.text };
        },
      });
      latest.onView(built);
      setViewReady((n) => n + 1);
    }, 0);
    return () => {
      clearTimeout(build);
      if (!view) return;
      rememberView(p.fileId, { cursor: view.state.selection.main.head, scroll, state: view.state });
      setActiveEditor(null);
      propsRef.current.onView(null);
      propsRef.current.onProblems([]);
      view.destroy();
      viewRef.current = null;
    };
  }, []);

  useEffect(
    () =>
      watchActiveContent((content) => {
        const view = viewRef.current;
        // Only while this file is the one shown: the pane makes a new editor for another.
        if (view && documentStore.getState().activeFileId === propsRef.current.fileId) syncFromStore(view, content);
      }),
    [],
  );

  // A pending jump (problems panel, PDF navigation): cursor there, centred, focused.
  useEffect(() => {
    const jump = () => {
      const view = viewRef.current;
      const target = documentStore.getState().jumpToPosition;
      if (!view || target === null || documentStore.getState().activeFileId !== propsRef.current.fileId) return;
      const pos = Math.max(0, Math.min(target, view.state.doc.length));
      view.dispatch({ selection: EditorSelection.cursor(pos), effects: EditorView.scrollIntoView(pos, { y: 'center' }) });
      view.focus();
      documentStore.getState().clearJumpRequest();
    };
    jump();
    return documentStore.subscribe((s, prev) => {
      if (s.jumpToPosition !== prev.jumpToPosition) jump();
    });
  }, [viewReady]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: themeSlot.reconfigure(themeExtension(props.dark)) });
  }, [props.dark]);
  useEffect(() => {
    viewRef.current?.dispatch({ effects: fontSlot.reconfigure(fontExtension(props.fontSize)) });
  }, [props.fontSize]);
  useEffect(() => {
    viewRef.current?.dispatch({ effects: readOnlySlot.reconfigure(readOnlyExtension(props.readOnly)) });
  }, [props.readOnly]);
  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    if (!props.vimMode) {
      view.dispatch({ effects: vimSlot.reconfigure([]) });
      return;
    }
    let live = true;
    loadVim()
      .then((ext) => {
        // Only the view still shown gets the bindings.
        if (live && viewRef.current === view && propsRef.current.vimMode) view.dispatch({ effects: vimSlot.reconfigure(ext) });
      })
      .catch((error) => console.warn('Vim bindings could not be loaded', error));
    return () => {
      live = false;
    };
  }, [props.vimMode, viewReady]);

  return <div ref={host} className="h-full min-h-0" data-testid="code-editor" data-file={props.relativePath} />;
}
