// The bug report of the debug page, as plain data.
import type { SystemInfo } from '@/api/types';
import type { LogEntry } from '@/entry/log';

export const REPORT_LOG_LIMIT = 500;

export type { SystemInfo } from '@/api/types';

export interface PageFacts {
  user_agent: string;
  device_pixel_ratio: number;
  gpu_renderer: string;
  screen: { width: number; height: number; color_depth: number };
  visibility_state: string;
  window_focused: boolean;
}

export function buildBugReport(args: {
  now: Date;
  systemInfo: SystemInfo | null;
  facts: PageFacts;
  visibility: LogEntry[];
  entries: LogEntry[];
}): string {
  const { now, systemInfo, facts, visibility, entries } = args;
  const report = {
    generated_at: now.toISOString(),
    system: { ...(systemInfo ?? {}), ...facts },
    visibility_events: visibility.map((e) => ({ timestamp: new Date(e.timestamp).toISOString(), message: e.message })),
    logs: entries.slice(-REPORT_LOG_LIMIT).map((e) => ({
      time: new Date(e.timestamp).toISOString(),
      level: e.level,
      source: e.source,
      message: e.message,
      ...(e.data !== undefined ? { data: e.data } : {}),
    })),
    total_log_entries: entries.length,
  };
  return JSON.stringify(report, null, 2);
}

/** "HH:MM:SS.mmm" on a 24-hour clock. */
export function formatLogTime(timestamp: number): string {
  const d = new Date(timestamp);
  const hms = d.toLocaleTimeString('en-US', { hour12: false, hour: '2-digit', minute: '2-digit', second: '2-digit' });
  return `${hms}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}
