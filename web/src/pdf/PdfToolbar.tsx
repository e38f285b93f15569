// The PDF pane's toolbar: what the pane shows and the compile button, then
// the controls that move into "More" when the pane is narrow (engine,
// automatic compile, time limit, visual reports, pages, zoom, capture,
// export), and the history.
import { useRef } from 'react';
import { ChevronDown, ChevronUp, Crop, Download, History, Loader, Minus, Play, Plus, RotateCcw, Timer } from 'lucide-react';
import { DropdownMenu, Popover } from 'radix-ui';
import { useI18n } from '@/i18n/I18nProvider';
import { Button } from '@/components/ui/button';
import { Tooltip, TooltipIconButton } from '@/components/ui/tooltip';
import { MENU_ITEM_CLASS, MenuCheck, MenuChoices, OverflowItems, OverflowMenu, useOverflow, type OverflowItem } from '@/components/ui/overflow';
import { HistoryPanel } from '@/history/HistoryPanel';
import { cn } from '@/lib/cn';
import { useProjectLocked } from '@/stores/projectLock';
import { settingsStore } from '@/stores/settings';
import type { VisualChangeReport } from '@/review/useVisualChangeReport';
import { VisualReportNav, VisualReportSwitch } from '@/review/VisualReportControls';
import { CompileTimeLimitButton } from './CompileTimeLimit';
import type { TexEngine } from './latexApi';
import type { PageNavigation } from './usePageNavigation';
import type { PdfCapture } from './useCapture';
import type { PdfZoom } from './usePdfZoom';
import type { TexEngineChoice } from './useTexEngine';
import type { VisualReportPane } from './useVisualReportPane';
import { MAX_SCALE, MIN_SCALE, ZOOM_PRESETS, zoomLabel } from './zoom';

export interface PdfToolbarProps {
  proposalMode: boolean;
  /** The chat whose proposal's build the pane shows. */
  resultLabel: string | null;
  isSaving: boolean;
  busy: boolean;
  errorShown: string | null;
  canCompileFile: boolean;
  /** The PDF shown: page, zoom, capture and export controls need one. */
  bytes: Uint8Array | null;
  compile(force?: boolean): void;
  hasRootFile: boolean;
  engineChoice: TexEngineChoice;
  autoRecompile: boolean;
  onOpenTimeLimit(): void;
  visualOn: boolean;
  visualReady: boolean;
  visual: VisualChangeReport;
  visualPane: VisualReportPane;
  pages: PageNavigation;
  zoom: PdfZoom;
  capture: PdfCapture;
  onExport(): void;
}

export function PdfToolbar(props: PdfToolbarProps) {
  const { t } = useI18n();
  const { proposalMode, busy, errorShown, canCompileFile, bytes, compile, hasRootFile, autoRecompile, onOpenTimeLimit, visualOn, visualReady, visual, onExport } = props;
  const locked = useProjectLocked();
  const toolbarRow = useRef<HTMLDivElement>(null);
  const { engine, engines, engineMissing, changeEngine } = props.engineChoice;
  const { listOpen, toggleList, stepVisual } = props.visualPane;
  const { currentPage, pageCount, pageField, setPageField, goToPage } = props.pages;
  const { scale, fitMode, value: zoomValue, zoomTo, zoomStep } = props.zoom;
  const { captureMode, setCaptureMode } = props.capture;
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
                  disabled={locked || !hasRootFile}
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
                disabled={locked || !hasRootFile}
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
      inline: <CompileTimeLimitButton onOpen={onOpenTimeLimit} />,
      menu: (
        <DropdownMenu.Item className={MENU_ITEM_CLASS} onSelect={onOpenTimeLimit}>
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
                onToggleList={toggleList}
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
              <TooltipIconButton label={t('pdf.exportPdf')} onClick={onExport} data-testid="export-pdf">
                <Download />
              </TooltipIconButton>
            </>
          ),
          menu: (
            <DropdownMenu.Item className={MENU_ITEM_CLASS} onSelect={onExport}>
              <Download /> {t('pdf.exportPdf')}
            </DropdownMenu.Item>
          ),
        },
      ]
    : [];
  const toolbarItems = [...leftItems, ...rightItems];
  const shownItems = useOverflow(toolbarRow, toolbarItems);

  return (
    <div ref={toolbarRow} className="workspace-topbar flex shrink-0 items-center whitespace-nowrap border-b bg-background px-1.5" data-testid="pdf-toolbar">
      {proposalMode ? (
        // Whatever the pane's width, it says that the PDF is the agent's result and not the project's.
        <span
          className="mr-1 max-w-64 shrink-0 truncate rounded bg-amber-500/15 px-1.5 py-0.5 text-xs font-medium text-amber-800 dark:text-amber-300"
          title={t('pdf.agentResultTitle', { chat: props.resultLabel ?? '' })}
          data-testid="pdf-agent-result"
        >
          {t('pdf.agentResult')}
          <span className="hidden @[52rem]:inline">{props.resultLabel ? ` · ${props.resultLabel}` : ''}</span>
        </span>
      ) : (
        <span className="mr-1 hidden max-w-32 shrink-0 truncate text-xs font-medium text-muted-foreground @[52rem]:inline">{t('pdf.mainDocument')}</span>
      )}
      {props.isSaving ? (
        <span className="flex shrink-0 items-center gap-1 px-1 text-xs text-muted-foreground">
          <Loader className="size-3.5 animate-step-turn" />
          <span className="hidden @[38rem]:inline">{t('common.saving')}</span>
        </span>
      ) : busy ? (
        <span className="flex shrink-0 items-center gap-1 px-1 text-xs text-muted-foreground" data-testid="compiling-indicator">
          <Loader className="size-3.5 animate-step-turn" />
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
  );
}
