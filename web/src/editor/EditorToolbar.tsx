// The bar above the editor: the file's name, formatting buttons, Vim and font
// size for text; zoom and crop for images and PDFs; opening the file in an
// external editor.
import { memo, useEffect, useRef, useState } from 'react';
import type { EditorView } from '@codemirror/view';
import { DropdownMenu } from 'radix-ui';
import {
  Bold, Code, Crop, ExternalLink, FileCode, Heading1, Heading2, Image as ImageIcon, Italic, List, LocateFixed, Quote, Sigma, SquareFunction, Type, ZoomIn, ZoomOut,
} from 'lucide-react';
import { invokeCommand } from '@/entry/commands';
import { useI18n } from '@/i18n/I18nProvider';
import { TooltipIconButton } from '@/components/ui/tooltip';
import { MENU_ITEM_CLASS, OverflowItems, OverflowMenu, useOverflow, type OverflowItem } from '@/components/ui/overflow';
import { cn } from '@/lib/cn';
import { useDocument } from '@/stores/document';
import { EDITOR_FONT_MAX, EDITOR_FONT_MIN, settingsStore, useSettings } from '@/stores/settings';
import { canCrop, SCALE_CHOICES, SCALE_MAX, SCALE_MIN, stepScale } from './crop';
import { TOOLBAR_WRAPS, wrapSelection } from './wrap';
import { SHOW_IN_PDF_KEYS, showCursorInPdf } from './showInPdf';

// Which controls stay in a narrow bar longest: the common markup and the jump to the PDF.
const WRAP_PRIORITY: Record<string, number> = {
  'toolbar.bold': 20,
  'toolbar.italic': 19,
  'toolbar.section': 18,
  'toolbar.inlineMath': 17,
  'toolbar.listItem': 16,
  'toolbar.subsection': 15,
  'toolbar.code': 14,
  'toolbar.displayMath': 13,
  'toolbar.citation': 12,
};

const WRAP_ICONS = [Bold, Italic, Code, Heading1, Heading2, List, Sigma, SquareFunction, Quote];

interface EditorInfo {
  id: string;
  name: string;
}

// Asked once per page: the installed editors do not change while it runs.
let editorsOnce: Promise<EditorInfo[]> | null = null;
function detectEditorsOnce(): Promise<EditorInfo[]> {
  editorsOnce ??= invokeCommand('detect_editors').then(
    (list) => (Array.isArray(list) ? list : []),
    () => [],
  );
  return editorsOnce;
}

function VsCodeLogo() {
  return (
    <svg viewBox="0 0 24 24" className="size-3.5" aria-hidden>
      <path fill="#0098FF" d="M17.6 2.2 9.5 9.6 4.6 5.9 2.5 7v10l2.1 1.1 4.9-3.7 8.1 7.4 3.9-1.9V4.1l-3.9-1.9zM4.7 14.6V9.4L7.3 12l-2.6 2.6zm12.9 1.6L12.5 12l5.1-4.2v8.4z" />
    </svg>
  );
}

function ExternalEditors({ view }: { view: EditorView | null }) {
  const { t } = useI18n();
  const [editors, setEditors] = useState<EditorInfo[]>([]);
  const projectRoot = useDocument((s) => s.projectRoot);
  const filePath = useDocument((s) => s.files.find((f) => f.id === s.activeFileId)?.relativePath);
  useEffect(() => {
    let live = true;
    void detectEditorsOnce().then((list) => live && setEditors(list));
    return () => {
      live = false;
    };
  }, []);
  if (editors.length === 0) return null;
  const open = (editorId: string) => {
    if (!projectRoot) return;
    const line = view ? view.state.doc.lineAt(view.state.selection.main.head).number : undefined;
    invokeCommand('open_in_editor', { editorId, projectPath: projectRoot, filePath: filePath || undefined, line }).catch((error) => console.error('open_in_editor failed:', error));
  };
  if (editors.length === 1) {
    const only = editors[0] as EditorInfo;
    return (
      <TooltipIconButton label={t('toolbar.openInName', { name: only.name })} side="bottom" onClick={() => open(only.id)} data-testid="open-in-editor">
        {only.id === 'vscode' ? (
          <span className="flex size-5 items-center justify-center rounded border border-border">
            <VsCodeLogo />
          </span>
        ) : (
          <ExternalLink />
        )}
      </TooltipIconButton>
    );
  }
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger asChild>
        <TooltipIconButton label={t('toolbar.openInEditor')} side="bottom" data-testid="open-in-editor">
          <ExternalLink />
        </TooltipIconButton>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={4} className="z-50 min-w-40 rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
          {editors.map((e) => (
            <DropdownMenu.Item key={e.id} onSelect={() => open(e.id)} className="cursor-default rounded-sm px-2 py-1.5 text-sm outline-none data-[highlighted]:bg-accent">
              {e.name}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

const Separator = () => <span className="mx-1 h-4 w-px shrink-0 bg-border" aria-hidden />;

export interface EditorToolbarProps {
  editorView: EditorView | null;
  fileType: 'image' | 'text';
  imageScale?: number;
  onImageScaleChange?: (scale: number) => void;
  cropMode?: boolean;
  onCropToggle?: () => void;
  /** PDFs zoom like images but are never cropped. */
  isPdf?: boolean;
  /** The editor takes no edits: the formatting buttons are off. */
  readOnly?: boolean;
}

// The file's name and path alone, so a key typed into the file leaves the bar as it is.
export const EditorToolbar = memo(function EditorToolbar({ editorView, fileType, imageScale = 1, onImageScaleChange, cropMode, onCropToggle, isPdf, readOnly }: EditorToolbarProps) {
  const { t } = useI18n();
  const fileName = useDocument((s) => s.files.find((f) => f.id === s.activeFileId)?.name);
  const filePath = useDocument((s) => s.files.find((f) => f.id === s.activeFileId)?.relativePath);
  const vimMode = useSettings((s) => s.vimMode);
  const fontSize = useSettings((s) => s.editorFontSize);
  const name = fileName ?? 'main.tex';

  const wrap = (index: number) => {
    const markup = TOOLBAR_WRAPS[index];
    if (!editorView || !markup || editorView.state.readOnly) return;
    editorView.dispatch(wrapSelection(editorView.state, markup, 'keep-selected'));
    editorView.focus();
  };

  const row = useRef<HTMLDivElement>(null);
  const fontSizes = Array.from({ length: EDITOR_FONT_MAX - EDITOR_FONT_MIN + 1 }, (_, i) => EDITOR_FONT_MIN + i);
  const textItems: OverflowItem[] | null =
    fileType !== 'text'
      ? null
      : [
          ...TOOLBAR_WRAPS.map((w, i): OverflowItem => {
            const Icon = WRAP_ICONS[i] ?? Bold;
            const next = TOOLBAR_WRAPS[i + 1];
            return {
              key: w.key,
              group: String(w.group),
              priority: WRAP_PRIORITY[w.key] ?? 10,
              inline: (
                <>
                  <TooltipIconButton label={t(w.key)} side="bottom" disabled={readOnly} onClick={() => wrap(i)} data-testid={`wrap-${w.key.slice('toolbar.'.length)}`}>
                    <Icon />
                  </TooltipIconButton>
                  {next && next.group !== w.group && <Separator />}
                </>
              ),
              menu: (
                <DropdownMenu.Item className={MENU_ITEM_CLASS} disabled={readOnly} onSelect={() => wrap(i)}>
                  <Icon /> {t(w.key)}
                </DropdownMenu.Item>
              ),
            };
          }),
          {
            key: 'show-in-pdf',
            group: 'pdf',
            priority: 21,
            inline: (
              <>
                <Separator />
                <TooltipIconButton label={`${t('editor.showInPdf')} (${SHOW_IN_PDF_KEYS})`} side="bottom" onClick={() => showCursorInPdf()} data-testid="show-in-pdf">
                  <LocateFixed />
                </TooltipIconButton>
              </>
            ),
            menu: (
              <DropdownMenu.Item className={MENU_ITEM_CLASS} onSelect={() => showCursorInPdf()}>
                <LocateFixed /> {t('editor.showInPdf')}
                <span className="ml-auto pl-4 text-xs text-muted-foreground">{SHOW_IN_PDF_KEYS}</span>
              </DropdownMenu.Item>
            ),
          },
          {
            key: 'vim',
            group: 'settings',
            priority: 9,
            inline: (
              <>
                <Separator />
                <button
                  type="button"
                  title={t('toolbar.toggleVim')}
                  aria-pressed={vimMode}
                  onClick={() => settingsStore().getState().setVimMode(!vimMode)}
                  data-testid="vim-toggle"
                  className={cn(
                    'h-6 rounded px-1.5 font-mono text-[11px] font-semibold tracking-wide text-muted-foreground transition-colors hover:bg-accent hover:text-foreground',
                    vimMode && 'bg-primary text-primary-foreground hover:bg-primary/90 hover:text-primary-foreground',
                  )}
                >
                  VIM
                </button>
              </>
            ),
            menu: (
              <DropdownMenu.CheckboxItem className={MENU_ITEM_CLASS} checked={vimMode} onCheckedChange={(on) => settingsStore().getState().setVimMode(on === true)}>
                <span className="w-4 font-mono text-[10px] font-semibold">{vimMode ? '✓' : ''}</span> {t('toolbar.toggleVim')}
              </DropdownMenu.CheckboxItem>
            ),
          },
          {
            key: 'font-size',
            group: 'settings',
            priority: 8,
            inline: (
              <select
                aria-label={t('toolbar.fontSize')}
                title={t('toolbar.fontSize')}
                value={fontSize}
                onChange={(e) => settingsStore().getState().setEditorFontSize(Number(e.target.value))}
                data-testid="font-size"
                className="ml-1 h-6 rounded border border-border bg-background px-1 text-xs text-foreground"
              >
                {fontSizes.map((px) => (
                  <option key={px} value={px}>
                    {px}px
                  </option>
                ))}
              </select>
            ),
            menu: (
              <DropdownMenu.Sub>
                <DropdownMenu.SubTrigger className={MENU_ITEM_CLASS}>
                  <Type /> {t('toolbar.fontSize')}
                  <span className="ml-auto pl-4 text-xs text-muted-foreground">{fontSize}px</span>
                </DropdownMenu.SubTrigger>
                <DropdownMenu.Portal>
                  <DropdownMenu.SubContent className="z-50 max-h-72 min-w-24 overflow-y-auto rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
                    <DropdownMenu.RadioGroup value={String(fontSize)} onValueChange={(v) => settingsStore().getState().setEditorFontSize(Number(v))}>
                      {fontSizes.map((px) => (
                        <DropdownMenu.RadioItem key={px} value={String(px)} className={MENU_ITEM_CLASS}>
                          <span className="w-3">{px === fontSize ? '•' : ''}</span>
                          {px}px
                        </DropdownMenu.RadioItem>
                      ))}
                    </DropdownMenu.RadioGroup>
                  </DropdownMenu.SubContent>
                </DropdownMenu.Portal>
              </DropdownMenu.Sub>
            ),
          },
        ];
  const shown = useOverflow(row, textItems ?? []);

  return (
    <div ref={row} className="workspace-topbar flex shrink-0 items-center gap-0.5 border-b px-2" data-testid="editor-toolbar">
      {fileType === 'text' ? <FileCode className="size-4 shrink-0 text-muted-foreground" /> : <ImageIcon className="size-4 shrink-0 text-muted-foreground" />}
      <span className="ml-1.5 min-w-0 max-w-56 truncate text-sm font-medium" title={filePath ?? name} data-testid="editor-file-name" data-overflow-shrink>
        {name}
      </span>
      {textItems && (
        <>
          <Separator />
          <OverflowItems items={textItems} shown={shown} className="gap-0.5" />
        </>
      )}
      <div className="titlebar-drag-region h-full min-w-4 flex-1" data-lumora-drag-region data-overflow-spacer />
      {fileType === 'image' && onImageScaleChange ? (
        <>
          <TooltipIconButton label={t('editor.zoomOut')} side="bottom" disabled={imageScale <= SCALE_MIN} onClick={() => onImageScaleChange(stepScale(imageScale, -1))} data-testid="zoom-out">
            <ZoomOut />
          </TooltipIconButton>
          <TooltipIconButton label={t('editor.zoomIn')} side="bottom" disabled={imageScale >= SCALE_MAX} onClick={() => onImageScaleChange(stepScale(imageScale, 1))} data-testid="zoom-in">
            <ZoomIn />
          </TooltipIconButton>
          <select
            value={String(imageScale)}
            onChange={(e) => onImageScaleChange(Number(e.target.value))}
            data-testid="zoom-choice"
            className="h-6 rounded border border-border bg-background px-1 text-xs text-foreground"
          >
            {!SCALE_CHOICES.includes(imageScale as (typeof SCALE_CHOICES)[number]) && <option value={String(imageScale)}>{Math.round(imageScale * 100)}%</option>}
            {SCALE_CHOICES.map((s) => (
              <option key={s} value={String(s)}>
                {Math.round(s * 100)}%
              </option>
            ))}
          </select>
          {!isPdf && fileName !== undefined && canCrop(fileName) && (
            <>
              <Separator />
              <TooltipIconButton label={t('toolbar.crop')} side="bottom" aria-pressed={!!cropMode} onClick={onCropToggle} className={cn(cropMode && 'bg-accent text-foreground')} data-testid="crop-toggle">
                <Crop />
              </TooltipIconButton>
            </>
          )}
        </>
      ) : null}
      <ExternalEditors view={editorView} />
      {textItems && <OverflowMenu items={textItems} shown={shown} label={t('toolbar.more')} testId="editor-toolbar-more" />}
    </div>
  );
});
