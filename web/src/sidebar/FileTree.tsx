// The project's files and folders: select, open, create, import (also by
// dropping files from the desktop or pasting them), rename, move by dragging
// and delete. Every change goes through the document store's actions.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ContextMenu, DropdownMenu } from 'radix-ui';
import {
  DndContext, DragOverlay, PointerSensor, useDraggable, useDroppable, useSensor, useSensors, type DragEndEvent, type DragOverEvent, type DragStartEvent,
} from '@dnd-kit/core';
import { BookOpen, ChevronDown, ChevronRight, File as FileIcon, FileCode, FileImage, FileText, Folder, FolderOpen, Plus, RefreshCw, Settings2 } from 'lucide-react';
import { invokeCommand } from '@/entry/commands';
import { createLogger } from '@/entry/log';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogFooter } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { cn } from '@/lib/cn';
import { errorText } from '@/lib/notify';
import { openDialog } from '@/lib/shell';
import { documentStore, useDocument, type ProjectFile } from '@/stores/document';
import { dropTargetAt, followNativeDrags } from './nativeDrop';
import {
  buildTree, deletionAllowed, effectiveSelection, inside, itemKey, moveAllowed, nameClashes, newFileKind, newFileName, normalizeItems,
  parentFolder, platformIgnoresCase, pruneSelection, ROOT_TARGET, rowWindow, visibleRows, type Item, type TreeFile, type TreeRow,
} from './treeModel';
import { ProjectSyncButton } from '@/sync/ProjectSyncDialog';

const log = createLogger('sidebar');

export const REFRESH_INTERVAL_MS = 12_000;
export const REFRESH_SPINNER_MS = 400;
const DELETE_LIST_LIMIT = 4;

const ignoreCase = () => platformIgnoresCase(typeof navigator === 'undefined' ? '' : navigator.platform);

const isEditable = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.isContentEditable || target.tagName === 'INPUT' || target.tagName === 'TEXTAREA');

// The tree reads the files without their contents, reusing unchanged entries,
// so typing in the editor never renders it again.
const treeFilesEqual = (a: TreeFile[], b: TreeFile[]) => a.length === b.length && a.every((f, i) => f === b[i]);
const treeFileCache = new WeakMap<ProjectFile, TreeFile>();
function toTreeFile(f: ProjectFile): TreeFile {
  const cached = treeFileCache.get(f);
  if (cached) return cached;
  const next: TreeFile = { id: f.id, name: f.name, relativePath: f.relativePath, type: f.type, isDirty: f.isDirty };
  treeFileCache.set(f, next);
  return next;
}
let lastTreeFiles: TreeFile[] = [];
function selectTreeFiles(files: ProjectFile[]): TreeFile[] {
  const next = files.map(toTreeFile).map((t, i) => {
    const prev = lastTreeFiles[i];
    return prev && prev.id === t.id && prev.name === t.name && prev.type === t.type && prev.isDirty === t.isDirty ? prev : t;
  });
  lastTreeFiles = treeFilesEqual(next, lastTreeFiles) ? lastTreeFiles : next;
  return lastTreeFiles;
}

function FileTypeIcon({ type, className }: { type: TreeFile['type']; className?: string }) {
  const Icon = type === 'image' ? FileImage : type === 'pdf' ? FileText : type === 'style' ? Settings2 : type === 'other' ? FileIcon : type === 'bib' ? BookOpen : FileCode;
  return <Icon className={className} />;
}

type DialogState =
  | { kind: 'new-file'; folder: string | null; name: string; error: string }
  | { kind: 'new-folder'; folder: string | null; name: string; error: string }
  | { kind: 'rename'; item: Item; name: string; error: string }
  | null;

interface PendingDeletion {
  folders: string[];
  files: string[];
  busy: boolean;
  error: string;
}

/** Every row's height: the tree mounts only the rows near its viewport and spaces out the rest. */
export const ROW_HEIGHT = 28;
const OVERSCAN_ROWS = 15;

interface RowProps {
  row: TreeRow;
  open: boolean;
  selected: boolean;
  active: boolean;
  /** Inside the folder a drag is over. */
  highlighted: boolean;
  onRowClick(e: React.MouseEvent, item: Item): void;
}

const Row = memo(function Row({ row, open, selected, active, highlighted, onRowClick }: RowProps) {
  const { t } = useI18n();
  const { node, depth, dropFolder } = row;
  const item = useMemo<Item>(() => ({ type: node.type, path: node.relativePath }), [node.type, node.relativePath]);
  const drag = useDraggable({ id: node.relativePath, data: { item, name: node.name } });
  // A drop onto a row lands in its folder: the folder itself, or the one holding the file.
  const drop = useDroppable({ id: itemKey(item), data: { folder: dropFolder } });
  const { setNodeRef: setDragRef } = drag;
  const { setNodeRef: setDropRef } = drop;
  const setRef = useCallback(
    (element: HTMLElement | null) => {
      setDragRef(element);
      setDropRef(element);
    },
    [setDragRef, setDropRef],
  );
  return (
    <div
      ref={setRef}
      {...drag.listeners}
      {...drag.attributes}
      role="button"
      aria-pressed={selected}
      aria-expanded={node.type === 'folder' ? open : undefined}
      data-testid={node.type === 'folder' ? 'tree-folder' : 'tree-file'}
      data-path={node.relativePath}
      data-drop-folder={dropFolder ?? undefined}
      data-active={active || undefined}
      onClick={(e) => onRowClick(e, item)}
      style={{ height: ROW_HEIGHT, paddingLeft: depth * 16 + (node.type === 'folder' ? 4 : 8), opacity: drag.isDragging ? 0.4 : 1 }}
      className={cn(
        'flex cursor-default select-none items-center gap-1.5 rounded-md pr-2 text-[13px] outline-none transition-[color,background-color,box-shadow] hover:bg-sidebar-accent focus-visible:ring-[3px] focus-visible:ring-sidebar-ring/50',
        (selected || active) && 'bg-sidebar-accent font-medium text-sidebar-accent-foreground',
        highlighted && 'bg-primary/10',
      )}
    >
      {node.type === 'folder' ? (
        <>
          {open ? <ChevronDown className="size-3.5 shrink-0 text-muted-foreground" /> : <ChevronRight className="size-3.5 shrink-0 text-muted-foreground" />}
          {open ? <FolderOpen className="size-4 shrink-0 text-muted-foreground" /> : <Folder className="size-4 shrink-0 text-muted-foreground" />}
        </>
      ) : (
        <FileTypeIcon type={node.file?.type ?? 'other'} className="size-4 shrink-0 text-muted-foreground" />
      )}
      <span className="min-w-0 flex-1 truncate">{node.name}</span>
      {node.file?.isDirty && <span className="size-1.5 shrink-0 rounded-full bg-blue-500" title={t('sidebar.modified')} data-testid="dirty-dot" />}
    </div>
  );
});

interface WindowProps {
  rows: readonly TreeRow[];
  /** The scrolling element, once mounted (a state, not a ref: it is attached after this list's own effects run). */
  viewport: HTMLDivElement | null;
  expanded: ReadonlySet<string>;
  selection: ReadonlySet<string>;
  activeFileId: string;
  /** The folder a drag is over (ROOT_TARGET: the root; null: none). */
  target: string | null;
  onRowClick(e: React.MouseEvent, item: Item): void;
}

/** The rows near the viewport, between spacers that stand for the rest, so a long list costs what a screenful does. */
function WindowedRows({ rows, viewport, expanded, selection, activeFileId, target, onRowClick }: WindowProps) {
  const [view, setView] = useState({ firstRow: 0, height: 0 });
  useLayoutEffect(() => {
    const element = viewport;
    if (!element) return;
    const update = () => {
      const next = { firstRow: Math.floor(element.scrollTop / ROW_HEIGHT), height: element.clientHeight };
      setView((prev) => (prev.firstRow === next.firstRow && prev.height === next.height ? prev : next));
    };
    update();
    element.addEventListener('scroll', update, { passive: true });
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(update);
    resized?.observe(element);
    return () => {
      element.removeEventListener('scroll', update);
      resized?.disconnect();
    };
  }, [viewport]);
  const { first, last } = rowWindow(view.firstRow * ROW_HEIGHT, view.height + ROW_HEIGHT, ROW_HEIGHT, rows.length, OVERSCAN_ROWS);
  const folderTarget = target !== null && target !== ROOT_TARGET ? target : null;
  return (
    <>
      <div style={{ height: first * ROW_HEIGHT }} />
      {rows.slice(first, last).map((row) => {
        const { node } = row;
        return (
          <Row
            key={`${node.type}:${node.relativePath}`}
            row={row}
            open={node.type === 'folder' && expanded.has(node.relativePath)}
            selected={selection.has(itemKey({ type: node.type, path: node.relativePath }))}
            active={node.type === 'file' && node.relativePath === activeFileId}
            highlighted={folderTarget !== null && inside(node.relativePath, folderTarget)}
            onRowClick={onRowClick}
          />
        );
      })}
      <div style={{ height: (rows.length - last) * ROW_HEIGHT }} />
    </>
  );
}

const menuItemClass = 'cursor-default rounded-sm px-2 py-1.5 text-sm outline-none data-[disabled]:opacity-50 data-[highlighted]:bg-accent';
const menuClass = 'z-50 min-w-44 rounded-md border bg-popover p-1 text-popover-foreground shadow-md';

function RootDrop({ children, highlighted }: { children: ReactNode; highlighted: boolean }) {
  const drop = useDroppable({ id: ROOT_TARGET, data: { folder: null } });
  return (
    <div ref={drop.setNodeRef} className={cn('min-h-full rounded-md px-1.5 pb-2', highlighted && 'bg-primary/5')}>
      {children}
    </div>
  );
}

export function FilesPanel() {
  const { t } = useI18n();
  const projectRoot = useDocument((s) => s.projectRoot);
  const folders = useDocument((s) => s.folders);
  const activeFileId = useDocument((s) => s.activeFileId);
  const files = useDocument((s) => selectTreeFiles(s.files));
  const tree = useMemo(() => buildTree(folders, files), [folders, files]);
  const paths = useMemo(() => ({ files: files.map((f) => f.relativePath), folders }), [files, folders]);

  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const rows = useMemo(() => visibleRows(tree, expanded), [tree, expanded]);
  const [viewport, setViewport] = useState<HTMLDivElement | null>(null);
  // The item the tree's menu was opened on (null: the free area).
  const [menuItem, setMenuItem] = useState<Item | null>(null);
  const currentFolder = useRef<string | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [pending, setPending] = useState<PendingDeletion | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [dragging, setDragging] = useState<{ item: Item; name: string } | null>(null);
  const [dragOver, setDragOver] = useState<string | null>(null);
  const [spinning, setSpinning] = useState(false);
  const refreshing = useRef<Promise<void> | null>(null);
  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const pathsRef = useRef(paths);
  pathsRef.current = paths;

  useEffect(() => setSelection((sel) => pruneSelection(sel, paths)), [paths]);
  // The active file's folders open; none closes by itself.
  useEffect(() => {
    if (!activeFileId) return;
    const parts = activeFileId.split('/').slice(0, -1);
    if (parts.length === 0) return;
    setExpanded((prev) => {
      const next = new Set(prev);
      parts.forEach((_, i) => next.add(parts.slice(0, i + 1).join('/')));
      return next.size === prev.size ? prev : next;
    });
  }, [activeFileId]);

  const refresh = useCallback((spinner: boolean) => {
    if (refreshing.current) return refreshing.current;
    const started = Date.now();
    if (spinner) setSpinning(true);
    const run = documentStore
      .getState()
      .refreshFiles()
      .catch((error) => log.error('Refresh files failed', { error: errorText(error) }))
      .finally(async () => {
        if (spinner) {
          const left = REFRESH_SPINNER_MS - (Date.now() - started);
          if (left > 0) await new Promise((r) => setTimeout(r, left));
          setSpinning(false);
        }
        refreshing.current = null;
      });
    refreshing.current = run;
    return run;
  }, []);

  useEffect(() => {
    if (!projectRoot) return;
    const tick = setInterval(() => document.visibilityState === 'visible' && void refresh(false), REFRESH_INTERVAL_MS);
    const onFocus = () => void refresh(false);
    const onVisible = () => document.visibilityState === 'visible' && void refresh(false);
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearInterval(tick);
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [projectRoot, refresh]);

  const importInto = useCallback(async (sources: string[], folder: string | null, failure: string) => {
    try {
      await documentStore.getState().importFiles(sources, folder);
    } catch (error) {
      log.error(failure, { error: errorText(error) });
    }
  }, []);

  // Files dropped from the desktop.
  useEffect(() => {
    let target: string | null = null;
    const stop = followNativeDrags((event) => {
      const ratio = window.devicePixelRatio || 1;
      const x = event.position.x / ratio;
      const y = event.position.y / ratio;
      if (event.type === 'enter' || event.type === 'over') {
        target = dropTargetAt(x, y);
        setDropTarget(target);
      } else if (event.type === 'drop') {
        const inside = dropTargetAt(x, y) !== null;
        const folder = target && target !== ROOT_TARGET ? target : null;
        target = null;
        setDropTarget(null);
        if (inside && event.paths.length) void importInto(event.paths, folder, 'Native drop import failed');
      } else {
        target = null;
        setDropTarget(null);
      }
    });
    return stop;
  }, [importInto]);

  const requestDelete = useCallback((items: Item[]) => {
    if (!deletionAllowed(items, pathsRef.current.files)) return;
    const set = normalizeItems(items);
    setPending({ folders: set.folders, files: set.files, busy: false, error: '' });
  }, []);

  // Delete and Backspace outside text fields; Ctrl+V with file paths on the clipboard.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isEditable(e.target) || e.altKey) return;
      if ((e.key === 'Delete' || e.key === 'Backspace') && !e.ctrlKey && !e.metaKey) {
        if (document.querySelector('[role="dialog"]')) return;
        const selected = [...selectionRef.current]
          .map((k) => ({ type: k.slice(0, k.indexOf(':')) as Item['type'], path: k.slice(k.indexOf(':') + 1) }))
          .filter((i) => (i.type === 'file' ? pathsRef.current.files : pathsRef.current.folders).includes(i.path));
        const active = documentStore.getState().activeFileId;
        const items = selected.length ? selected : active ? [{ type: 'file' as const, path: active }] : [];
        if (items.length) requestDelete(items);
      } else if ((e.ctrlKey || e.metaKey) && e.key === 'v') {
        invokeCommand('read_clipboard_file_paths').then(
          (list) => {
            if (Array.isArray(list) && list.length) void importInto(list, currentFolder.current, 'Read clipboard failed');
          },
          (error) => log.error('Read clipboard failed', { error: errorText(error) }),
        );
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [importInto, requestDelete]);

  const onRowClick = useCallback((e: React.MouseEvent, item: Item) => {
    currentFolder.current = item.type === 'folder' ? item.path : parentFolder(item.path) || null;
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
      e.stopPropagation();
      setSelection((prev) => {
        const next = new Set(prev);
        const key = itemKey(item);
        if (!next.delete(key)) next.add(key);
        return next;
      });
      return;
    }
    setSelection(new Set());
    if (item.type === 'folder') {
      setExpanded((prev) => {
        const next = new Set(prev);
        if (!next.delete(item.path)) next.add(item.path);
        return next;
      });
    } else {
      documentStore.getState().setActiveFile(item.path);
    }
  }, []);

  const onRowContext = useCallback((item: Item) => {
    currentFolder.current = item.type === 'folder' ? item.path : parentFolder(item.path) || null;
    setSelection((prev) => (prev.has(itemKey(item)) ? prev : new Set([itemKey(item)])));
  }, []);

  const importFromDialog = useCallback(
    async (folder: string | null) => {
      const chosen = await openDialog({ multiple: true, title: t('sidebar.importFile') }).catch(() => null);
      const list = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      if (list.length && documentStore.getState().projectRoot) await importInto(list, folder, 'Import failed');
    },
    [importInto, t],
  );

  const onTreeContext = (e: React.MouseEvent) => {
    const row = e.target instanceof Element ? e.target.closest<HTMLElement>('[data-path]') : null;
    const item: Item | null = row?.dataset.path ? { type: row.dataset.testid === 'tree-folder' ? 'folder' : 'file', path: row.dataset.path } : null;
    setMenuItem(item);
    if (item) onRowContext(item);
  };

  // What the menu offers for the item it opened on, with the selection it covers.
  const itemMenu = (item: Item) => {
    const effective = effectiveSelection(item, selection, paths);
    const many = effective.length > 1;
    const canDelete = deletionAllowed(effective, paths.files);
    return (
      <ContextMenu.Content className={menuClass} data-testid="tree-menu">
        {item.type === 'folder' && (
          <>
            <ContextMenu.Item className={menuItemClass} onSelect={() => setDialog({ kind: 'new-file', folder: item.path, name: '', error: '' })}>
              {t('sidebar.newFileHere')}
            </ContextMenu.Item>
            <ContextMenu.Item className={menuItemClass} onSelect={() => setDialog({ kind: 'new-folder', folder: item.path, name: '', error: '' })}>
              {t('sidebar.newFolder')}
            </ContextMenu.Item>
            <ContextMenu.Item className={menuItemClass} onSelect={() => void importFromDialog(item.path)}>
              {t('sidebar.importFileHere')}
            </ContextMenu.Item>
            <ContextMenu.Separator className="my-1 h-px bg-border" />
          </>
        )}
        <ContextMenu.Item
          className={menuItemClass}
          disabled={many}
          onSelect={() => setDialog({ kind: 'rename', item, name: item.path.slice(item.path.lastIndexOf('/') + 1), error: '' })}
          data-testid="tree-menu-rename"
        >
          {t('common.rename')}
        </ContextMenu.Item>
        <ContextMenu.Item className={cn(menuItemClass, 'text-destructive')} disabled={!canDelete} onSelect={() => requestDelete(effective)} data-testid="tree-menu-delete">
          {many ? t('sidebar.deleteSelected', { count: effective.length }) : t('common.delete')}
        </ContextMenu.Item>
      </ContextMenu.Content>
    );
  };

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const onDragStart = (e: DragStartEvent) => setDragging((e.active.data.current as { item: Item; name: string }) ?? null);
  const overFolder = (over: DragOverEvent['over']) => (over ? ((over.data.current as { folder: string | null } | undefined)?.folder ?? null) : undefined);
  const onDragOver = (e: DragOverEvent) => {
    const folder = overFolder(e.over);
    setDragOver(folder === undefined ? null : (folder ?? ROOT_TARGET));
  };
  const endDrag = () => {
    setDragging(null);
    setDragOver(null);
  };
  const onDragEnd = async (e: DragEndEvent) => {
    const dragged = e.active.data.current as { item: Item } | undefined;
    endDrag();
    const destination = overFolder(e.over);
    if (!dragged || destination === undefined) return;
    const set = normalizeItems(effectiveSelection(dragged.item, selectionRef.current, pathsRef.current));
    if (!moveAllowed(set, destination)) return;
    const store = documentStore.getState();
    try {
      for (const f of set.files) if ((parentFolder(f) || null) !== destination) await store.moveFile(f, destination);
      for (const f of set.folders) if ((parentFolder(f) || null) !== destination) await documentStore.getState().moveFolder(f, destination);
    } catch (error) {
      log.error('DnD move failed', { error: errorText(error) });
    }
    setSelection(new Set());
  };

  const submitDialog = async () => {
    if (!dialog) return;
    const store = documentStore.getState();
    const raw = dialog.name.trim();
    if (!raw) return;
    if (dialog.kind === 'rename') {
      const folder = parentFolder(dialog.item.path);
      const currentName = dialog.item.path.slice(dialog.item.path.lastIndexOf('/') + 1);
      const sameName = ignoreCase() ? raw.toLowerCase() === currentName.toLowerCase() : raw === currentName;
      if (!sameName && nameClashes(folder, raw, paths, ignoreCase())) return setDialog({ ...dialog, error: t('sidebar.nameExists') });
      setDialog(null);
      await store.renameFile(dialog.item.path, raw);
      return;
    }
    const name = dialog.kind === 'new-file' ? newFileName(raw) : raw;
    if (nameClashes(dialog.folder ?? '', name, paths, ignoreCase())) return setDialog({ ...dialog, error: t('sidebar.nameExists') });
    setDialog(null);
    try {
      if (dialog.kind === 'new-file') await store.createNewFile(name, newFileKind(name), dialog.folder);
      else await store.createFolder(name, dialog.folder);
    } catch (error) {
      log.error(dialog.kind === 'new-file' ? 'Create file failed' : 'Create folder failed', { error: errorText(error) });
    }
  };

  const confirmDelete = async () => {
    if (!pending) return;
    setPending({ ...pending, busy: true, error: '' });
    try {
      for (const f of pending.files) await documentStore.getState().deleteFile(f);
      for (const f of pending.folders) await documentStore.getState().deleteFolder(f);
      setPending(null);
      setSelection(new Set());
    } catch (error) {
      setPending((p) => p && { ...p, busy: false, error: errorText(error) });
    }
  };

  const dialogTitle = !dialog
    ? ''
    : dialog.kind === 'rename'
      ? t('common.rename')
      : dialog.kind === 'new-file'
        ? dialog.folder ? t('sidebar.newFileIn', { folder: dialog.folder }) : t('sidebar.newFile')
        : dialog.folder ? t('sidebar.newFolderIn', { folder: dialog.folder }) : t('sidebar.newFolder');
  const pendingItems = pending ? [...pending.folders.map((p) => ({ type: 'folder', path: p })), ...pending.files.map((p) => ({ type: 'file', path: p }))] : [];

  return (
    <div className="flex h-full min-h-0 flex-col" data-sidebar-files data-testid="files-panel">
      <div className="flex h-8 shrink-0 items-center gap-0.5 px-3">
        <span className="flex-1 text-xs font-medium uppercase tracking-wide text-muted-foreground">{t('sidebar.files')}</span>
        <ProjectSyncButton />
        <TooltipIconButton label={t('sidebar.refresh')} onClick={() => void refresh(true)} disabled={spinning} data-testid="files-refresh">
          <RefreshCw className={cn(spinning && 'animate-spin')} />
        </TooltipIconButton>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <TooltipIconButton label={t('sidebar.add')} data-testid="files-add">
              <Plus />
            </TooltipIconButton>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content align="end" sideOffset={4} className={menuClass}>
              <DropdownMenu.Item className={menuItemClass} onSelect={() => setDialog({ kind: 'new-file', folder: null, name: '', error: '' })} data-testid="add-new-file">
                {t('sidebar.newLaTeXFile')}
              </DropdownMenu.Item>
              <DropdownMenu.Item className={menuItemClass} onSelect={() => setDialog({ kind: 'new-folder', folder: null, name: '', error: '' })} data-testid="add-new-folder">
                {t('sidebar.newFolder')}
              </DropdownMenu.Item>
              <DropdownMenu.Separator className="my-1 h-px bg-border" />
              <DropdownMenu.Item className={menuItemClass} onSelect={() => void importFromDialog(null)} data-testid="add-import">
                {t('sidebar.importFile')}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
      <DndContext sensors={sensors} onDragStart={onDragStart} onDragOver={onDragOver} onDragEnd={(e) => void onDragEnd(e)} onDragCancel={endDrag}>
        <ContextMenu.Root>
          <ContextMenu.Trigger asChild onContextMenu={onTreeContext}>
            <div ref={setViewport} className="min-h-0 flex-1 overflow-y-auto" data-testid="file-tree">
              <RootDrop highlighted={(dragging ? dragOver : dropTarget) === ROOT_TARGET}>
                <WindowedRows
                  rows={rows}
                  viewport={viewport}
                  expanded={expanded}
                  selection={selection}
                  activeFileId={activeFileId}
                  target={dragging ? dragOver : dropTarget}
                  onRowClick={onRowClick}
                />
              </RootDrop>
            </div>
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            {menuItem ? itemMenu(menuItem) : (
            <ContextMenu.Content className={menuClass}>
              <ContextMenu.Item className={menuItemClass} onSelect={() => setDialog({ kind: 'new-file', folder: null, name: '', error: '' })}>
                {t('sidebar.newFile')}
              </ContextMenu.Item>
              <ContextMenu.Item className={menuItemClass} onSelect={() => setDialog({ kind: 'new-folder', folder: null, name: '', error: '' })}>
                {t('sidebar.newFolder')}
              </ContextMenu.Item>
              <ContextMenu.Separator className="my-1 h-px bg-border" />
              <ContextMenu.Item className={menuItemClass} onSelect={() => void importFromDialog(null)}>
                {t('sidebar.importFile')}
              </ContextMenu.Item>
            </ContextMenu.Content>
            )}
          </ContextMenu.Portal>
        </ContextMenu.Root>
        {dropTarget !== null && (
          <div className="pointer-events-none mx-2 mb-2 shrink-0 rounded-md border border-dashed border-primary/50 bg-primary/5 px-2 py-1.5 text-center text-xs text-muted-foreground" data-testid="drop-hint">
            {t('sidebar.dropHere')}
          </div>
        )}
        <DragOverlay dropAnimation={null}>
          {dragging && (
            <div className="flex h-7 items-center gap-1.5 rounded-md border bg-popover px-2 text-[13px] shadow-md">
              {dragging.item.type === 'folder' ? <Folder className="size-4" /> : <FileIcon className="size-4" />}
              {(() => {
                const effective = effectiveSelection(dragging.item, selection, paths);
                return selection.has(itemKey(dragging.item)) && effective.length > 1 ? `${effective.length} selected` : dragging.name;
              })()}
            </div>
          )}
        </DragOverlay>
      </DndContext>

      <Dialog open={!!dialog} onOpenChange={(open) => !open && setDialog(null)}>
        {dialog && (
          <DialogContent title={dialogTitle} testId="tree-dialog">
            <form
              className="flex flex-col gap-3"
              onSubmit={(e) => {
                e.preventDefault();
                void submitDialog();
              }}
            >
              <Input
                autoFocus
                value={dialog.name}
                placeholder={dialog.kind === 'new-file' ? t('sidebar.filenamePlaceholder') : dialog.kind === 'new-folder' ? t('sidebar.folderNamePlaceholder') : undefined}
                onChange={(e) => setDialog({ ...dialog, name: e.target.value, error: '' })}
                data-testid="tree-dialog-input"
              />
              {dialog.error && (
                <p className="text-sm text-destructive" data-testid="tree-dialog-error">
                  {dialog.error}
                </p>
              )}
              <DialogFooter>
                <Button type="button" variant="outline" onClick={() => setDialog(null)}>
                  {t('common.cancel')}
                </Button>
                <Button type="submit" disabled={!dialog.name.trim()} data-testid="tree-dialog-submit">
                  {dialog.kind === 'rename' ? t('common.rename') : t('common.create')}
                </Button>
              </DialogFooter>
            </form>
          </DialogContent>
        )}
      </Dialog>

      <Dialog open={!!pending} onOpenChange={(open) => !open && !pending?.busy && setPending(null)}>
        {pending && (
          <DialogContent
            title={pendingItems.length === 1 ? t('sidebar.deleteItemTitle') : t('sidebar.deleteItemsTitle')}
            description={pendingItems.length === 1 ? t('sidebar.deleteItemDesc') : t('sidebar.deleteItemsDesc', { count: pendingItems.length })}
            showClose={!pending.busy}
            testId="delete-dialog"
          >
            <ul className="flex flex-col gap-0.5 text-sm">
              {pendingItems.slice(0, DELETE_LIST_LIMIT).map((i) => (
                <li key={`${i.type}:${i.path}`} className="truncate font-mono text-xs">
                  {i.type === 'folder' ? t('sidebar.folder') : t('sidebar.file')}: {i.path}
                </li>
              ))}
              {pendingItems.length > DELETE_LIST_LIMIT && <li className="text-xs text-muted-foreground">{t('sidebar.more', { count: pendingItems.length - DELETE_LIST_LIMIT })}</li>}
            </ul>
            {pending.error && <p className="text-sm text-destructive">{pending.error}</p>}
            <DialogFooter>
              <Button variant="outline" disabled={pending.busy} onClick={() => setPending(null)}>
                {t('common.cancel')}
              </Button>
              <Button variant="destructive" disabled={pending.busy} onClick={() => void confirmDelete()} data-testid="delete-confirm">
                {pending.busy ? t('common.deleting') : t('common.delete')}
              </Button>
            </DialogFooter>
          </DialogContent>
        )}
      </Dialog>
    </div>
  );
}
