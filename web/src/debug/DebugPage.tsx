// The debug page: the client log with filters, facts about the system and the
// web view, visibility restorations, and a bug report copied to the clipboard.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { Bug, Check, Copy, Trash2 } from 'lucide-react';
import { invokeCommand } from '@/entry/commands';
import { getVisibilityLog, LogStore, logStore, type LogLevel } from '@/entry/log';
import { APP_VISIBILITY_RESTORED } from '@/entry/startup';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { Select } from '@/components/ui/select';
import { cn } from '@/lib/cn';
import {
  buildBugReport,
  copyBugReport,
  formatLogTime,
  gpuRendererName,
  UNKNOWN_RENDERER,
  type PageFacts,
  type SystemInfo,
} from './report';

type Tab = 'logs' | 'system' | 'visibility';
const TABS: Tab[] = ['logs', 'system', 'visibility'];
const FOLLOW_DISTANCE_PX = 40;
const COPIED_MS = 2000;
// The selector's value for "every source" (Radix has no empty item value).
const ALL_SOURCES = '*';
const LEVEL_OPTIONS = [
  { value: 'all', label: 'All levels' },
  { value: 'debug', label: 'Debug' },
  { value: 'info', label: 'Info' },
  { value: 'warn', label: 'Warn' },
  { value: 'error', label: 'Error' },
] as const;

const LEVEL_COLOUR: Record<LogLevel, string> = {
  debug: 'text-muted-foreground',
  info: 'text-blue-500',
  warn: 'text-yellow-500',
  error: 'text-red-500',
};

let gpuRenderer: string | null = null;

export function getGpuRenderer(): string {
  if (gpuRenderer !== null) return gpuRenderer;
  gpuRenderer = UNKNOWN_RENDERER;
  try {
    const gl = document.createElement('canvas').getContext('webgl');
    const ext = gl?.getExtension('WEBGL_debug_renderer_info');
    if (gl && ext) gpuRenderer = gpuRendererName(gl.getParameter(ext.UNMASKED_RENDERER_WEBGL), navigator.userAgent);
  } catch {
    // no WebGL: stays "Unknown"
  }
  return gpuRenderer;
}

function pageFacts(): PageFacts {
  return {
    user_agent: navigator.userAgent,
    device_pixel_ratio: window.devicePixelRatio,
    gpu_renderer: getGpuRenderer(),
    screen: { width: window.screen.width, height: window.screen.height, color_depth: window.screen.colorDepth },
    visibility_state: document.visibilityState,
    window_focused: document.hasFocus(),
  };
}

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex gap-2 text-sm">
      <span className="w-40 shrink-0 text-muted-foreground">{label}:</span>
      <span className="min-w-0 break-all font-mono text-xs leading-5">{value}</span>
    </div>
  );
}

export default function DebugPage() {
  const version = useStore(logStore, (s) => s.version);
  const [tab, setTab] = useState<Tab>('logs');
  const [level, setLevel] = useState<'all' | LogLevel>('all');
  const [source, setSource] = useState('');
  const [search, setSearch] = useState('');
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [restores, setRestores] = useState(0);
  const [copied, setCopied] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const seen = useRef({ version: -1, tab: '' as Tab | '' });

  useEffect(() => {
    invokeCommand('get_system_info').then(setInfo, () => undefined);
    const onRestore = () => setRestores((n) => n + 1);
    window.addEventListener(APP_VISIBILITY_RESTORED, onRestore);
    return () => window.removeEventListener(APP_VISIBILITY_RESTORED, onRestore);
  }, []);

  const sources = useMemo(() => [...new Set(LogStore.getEntries().map((e) => e.source))].sort(), [version]);
  const shown = useMemo(() => {
    if (level === 'all' && !source && !search) return [...LogStore.getEntries()];
    return LogStore.getFilteredLogs({ level: level === 'all' ? undefined : level, source: source || undefined, search: search || undefined });
  }, [version, level, source, search]);

  // Follow the end of the list unless the user scrolled up.
  useLayoutEffect(() => {
    const list = listRef.current;
    const changed = seen.current.version !== version || seen.current.tab !== tab;
    seen.current = { version, tab };
    if (!list || !changed) return;
    const distance = list.scrollHeight - list.scrollTop - list.clientHeight;
    if (distance < FOLLOW_DISTANCE_PX) requestAnimationFrame(() => endRef.current?.scrollIntoView({ block: 'end', behavior: 'instant' }));
  });

  const copyReport = async () => {
    let systemInfo: SystemInfo | null = null;
    try {
      systemInfo = await invokeCommand('get_system_info');
    } catch {
      systemInfo = null;
    }
    const text = buildBugReport({
      now: new Date(),
      systemInfo,
      facts: pageFacts(),
      visibility: getVisibilityLog(10),
      entries: LogStore.getEntries(),
    });
    if (!(await copyBugReport(text))) return;
    setCopied(true);
    setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="flex h-full flex-col" data-testid="debug-page">
      <div className="flex items-center gap-2 px-4 py-2">
        <Bug className="size-4 text-muted-foreground" />
        <span className="text-sm font-semibold">Debug</span>
        <Button size="sm" variant="outline" className="ml-auto" onClick={() => void copyReport()} data-testid="copy-bug-report">
          {copied ? <Check /> : <Copy />}
          {copied ? 'Copied!' : 'Copy Bug Report'}
        </Button>
      </div>
      <div className="flex gap-1 border-b px-4">
        {TABS.map((t) => (
          <button
            key={t}
            type="button"
            onClick={() => setTab(t)}
            data-testid={`debug-tab-${t}`}
            className={cn('-mb-px border-b-2 px-3 py-1.5 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50', tab === t ? 'border-foreground font-medium' : 'border-transparent text-muted-foreground hover:text-foreground')}
          >
            {t[0]!.toUpperCase() + t.slice(1)}
          </button>
        ))}
      </div>

      {tab === 'logs' && (
        <div className="flex min-h-0 flex-1 flex-col">
          <div className="flex items-center gap-2 px-4 py-2">
            <Select
              label="Level"
              value={level}
              onValueChange={(value) => setLevel(value as 'all' | LogLevel)}
              options={LEVEL_OPTIONS}
              className="w-32"
              testId="debug-level-filter"
            />
            <Select
              label="Source"
              value={source || ALL_SOURCES}
              onValueChange={(value) => setSource(value === ALL_SOURCES ? '' : value)}
              options={[{ value: ALL_SOURCES, label: 'All sources' }, ...sources.map((s) => ({ value: s, label: s }))]}
              className="w-40"
              testId="debug-source-filter"
            />
            <Input value={search} onChange={(e) => setSearch(e.target.value)} placeholder="Search..." className="h-8 max-w-64" />
            <Button size="icon-sm" variant="ghost" title="Clear logs" aria-label="Clear logs" onClick={() => LogStore.clear()}>
              <Trash2 />
            </Button>
          </div>
          <div ref={listRef} className="min-h-0 flex-1 overflow-y-auto px-4 font-mono text-xs leading-5" data-testid="debug-log-list">
            {shown.length === 0 ? (
              <div className="py-4 text-muted-foreground">No log entries</div>
            ) : (
              shown.map((e, i) => (
                <div key={i} className="break-all">
                  <span className="text-muted-foreground">{formatLogTime(e.timestamp)}</span>{' '}
                  <span className={LEVEL_COLOUR[e.level]}>{e.level.toUpperCase()}</span> <span className="text-muted-foreground">[{e.source}]</span>{' '}
                  {e.message}
                </div>
              ))
            )}
            <div ref={endRef} />
          </div>
          <div className="border-t px-4 py-1.5 text-xs text-muted-foreground">
            {LogStore.getEntries().length} entries ({shown.length} shown)
          </div>
        </div>
      )}

      {tab === 'system' && (
        <div className="flex flex-col gap-4 overflow-y-auto p-4">
          <div className="flex flex-col gap-1.5">
            <h3 className="text-sm font-semibold">System Information</h3>
            <Row label="OS" value={info?.os ?? 'Loading...'} />
            <Row label="OS Version" value={info?.os_version ?? 'Loading...'} />
            <Row label="Architecture" value={info?.arch ?? 'Loading...'} />
            <Row label="App Version" value={info?.app_version ?? 'Loading...'} />
          </div>
          <div className="flex flex-col gap-1.5">
            <h3 className="text-sm font-semibold">Browser / WebView</h3>
            <Row label="User Agent" value={navigator.userAgent} />
            <Row label="Device Pixel Ratio" value={String(window.devicePixelRatio)} />
            <Row label="GPU Renderer" value={getGpuRenderer()} />
          </div>
        </div>
      )}

      {tab === 'visibility' && (
        <div className="flex flex-col gap-4 overflow-y-auto p-4">
          <div className="flex flex-col gap-1.5">
            <h3 className="text-sm font-semibold">Visibility State</h3>
            <div className="flex gap-2 text-sm">
              <span className="w-40 shrink-0 text-muted-foreground">Current State:</span>
              <span className={document.visibilityState === 'visible' ? 'text-green-500' : 'text-yellow-500'}>{document.visibilityState}</span>
            </div>
            <Row label="Window Focused" value={document.hasFocus() ? 'Yes' : 'No'} />
            <Row label="Restore Events" value={String(restores)} />
          </div>
          <div className="flex flex-col gap-1.5">
            <h3 className="text-sm font-semibold">Recent Visibility Logs</h3>
            {getVisibilityLog(10).map((e, i) => (
              <div key={i} className="font-mono text-xs">
                <span className="text-muted-foreground">{formatLogTime(e.timestamp)}</span> {e.message}
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
