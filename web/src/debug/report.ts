// The bug report of the debug page, as plain data, and its copy.
import type { SystemInfo } from '@/api/types';
import { createLogger, type LogEntry } from '@/entry/log';
import { copyText } from '@/lib/clipboard';
import { errorText, notify } from '@/lib/notify';

export const REPORT_LOG_LIMIT = 500;
export const COPY_FAILED = 'Could not copy the bug report';
export const UNKNOWN_RENDERER = 'Unknown';
/**
 * What WebKit answers for the unmasked renderer on every platform, to keep
 * pages from fingerprinting the GPU. Off a Mac it names no real renderer.
 */
export const WEBKIT_MASKED_RENDERER = 'Apple GPU';

/** The renderer the report names: WebGL's unmasked answer when it is a real one, else "Unknown". */
export function gpuRendererName(unmasked: unknown, userAgent: string): string {
  if (typeof unmasked !== 'string' || !unmasked.trim()) return UNKNOWN_RENDERER;
  if (unmasked.trim() === WEBKIT_MASKED_RENDERER && !/Mac/.test(userAgent)) return UNKNOWN_RENDERER;
  return unmasked.trim();
}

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

const log = createLogger('debug');

/** Copies the report; a failure is shown (with the host's reason) and logged. True when copied. */
export async function copyBugReport(text: string, copy: (text: string) => Promise<void> = copyText): Promise<boolean> {
  try {
    await copy(text);
    return true;
  } catch (error) {
    log.warn(COPY_FAILED, { error: errorText(error) });
    notify.error(COPY_FAILED, { description: errorText(error) });
    return false;
  }
}
