// The page's diagnostic log: the last 2000 entries in memory, warnings and
// errors forwarded to the host's native log through `js_log`.
import { createStore } from 'zustand/vanilla';
import { invokeCommand } from './commands';
import { readItem, StorageKey } from '@/lib/storage';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface LogEntry {
  timestamp: number;
  level: LogLevel;
  source: string;
  message: string;
  data?: unknown;
}

export interface LogFilter {
  level?: LogLevel;
  source?: string;
  search?: string;
}

export const LOG_CAPACITY = 2000;
export const LEVEL_RANK: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 };

/** The line sent to the host for a warning or error; the host prefixes "[js] ". */
export function formatForwardLine(level: 'warn' | 'error', source: string, message: string, data?: unknown): string {
  let line = `[${level === 'error' ? 'ERROR' : 'WARN'}][${source}] ${message}`;
  if (data) {
    let text: string;
    try {
      text = JSON.stringify(data) ?? String(data);
    } catch {
      text = String(data);
    }
    line += ` ${text}`;
  }
  return line;
}

export function entryPasses(entry: LogEntry, filter: LogFilter): boolean {
  const minRank = filter.level ? LEVEL_RANK[filter.level] : 0;
  if (LEVEL_RANK[entry.level] < minRank) return false;
  if (filter.source && entry.source !== filter.source) return false;
  if (filter.search) {
    const hay = `${entry.source} ${entry.message}`.toLowerCase();
    if (!hay.includes(filter.search.toLowerCase())) return false;
  }
  return true;
}

const entries: LogEntry[] = [];
let debugEnabled = false;
let forward: (line: string) => Promise<unknown> = (line) => invokeCommand('js_log', { msg: line });

export const logStore = createStore<{ version: number }>(() => ({ version: 0 }));

function bump(): void {
  logStore.setState((s) => ({ version: s.version + 1 }));
}

export const LogStore = {
  log(level: LogLevel, source: string, message: string, data?: unknown): void {
    if (level === 'debug' && !debugEnabled) return;
    const entry: LogEntry = { timestamp: Date.now(), level, source, message };
    if (data !== undefined) entry.data = data;
    entries.push(entry);
    if (entries.length > LOG_CAPACITY) entries.splice(0, entries.length - LOG_CAPACITY);
    bump();
    if (level === 'warn' || level === 'error') {
      // Fire and forget: logging never fails its caller.
      try {
        void forward(formatForwardLine(level, source, message, data)).catch(() => undefined);
      } catch {
        // host unreachable
      }
    }
  },
  getEntries(): LogEntry[] {
    return entries;
  },
  getFilteredLogs(filter?: LogFilter): LogEntry[] {
    if (!filter) return entries;
    return entries.filter((e) => entryPasses(e, filter));
  },
  exportLogs(): string {
    return JSON.stringify(entries, null, 2);
  },
  clear(): void {
    entries.length = 0;
    bump();
  },
};

export interface Logger {
  debug(message: string, data?: unknown): void;
  info(message: string, data?: unknown): void;
  warn(message: string, data?: unknown): void;
  error(message: string, data?: unknown): void;
}

export function createLogger(source: string): Logger {
  return {
    debug: (m, d) => LogStore.log('debug', source, m, d),
    info: (m, d) => LogStore.log('info', source, m, d),
    warn: (m, d) => LogStore.log('warn', source, m, d),
    error: (m, d) => LogStore.log('error', source, m, d),
  };
}

/** The last `count` visibility restorations (source "app", message with "Visibility"). */
export function getVisibilityLog(count = 10): LogEntry[] {
  const matches = entries.filter((e) => e.source === 'app' && e.message.includes('Visibility'));
  return matches.slice(-count);
}

export function isDebugEnabled(): boolean {
  return debugEnabled;
}

export function setDebugEnabled(on: boolean): void {
  debugEnabled = on;
}

/** Reads the `debug` key once and follows other windows' changes to it. */
export function initClientLog(): void {
  debugEnabled = !!readItem(StorageKey.debug);
  const target = globalThis as { addEventListener?: (type: string, fn: (e: StorageEvent) => void) => void };
  target.addEventListener?.('storage', (event: StorageEvent) => {
    if (event.key === StorageKey.debug) debugEnabled = !!event.newValue;
  });
}

/** Tests replace the forwarding and reset the list. */
export function resetLogForTests(send?: (line: string) => Promise<unknown>): void {
  entries.length = 0;
  debugEnabled = false;
  logStore.setState({ version: 0 });
  forward = send ?? ((line) => invokeCommand('js_log', { msg: line }));
}
