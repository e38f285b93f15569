import { afterEach, describe, expect, it } from 'vitest';
import { setNotifierForTests } from '@/lib/notify';
import type { LogEntry } from '@/entry/log';
import { buildBugReport, copyBugReport, COPY_FAILED, gpuRendererName } from './report';

const facts = {
  user_agent: 'UA',
  device_pixel_ratio: 1,
  gpu_renderer: 'Unknown',
  screen: { width: 1, height: 2, color_depth: 24 },
  visibility_state: 'visible',
  window_focused: true,
};

describe('bug report', () => {
  it('holds the last 500 of 1200 entries, the total, and data only where present', () => {
    const entries: LogEntry[] = Array.from({ length: 1200 }, (_, i) => ({
      timestamp: i,
      level: 'info' as const,
      source: 'app',
      message: `m${i}`,
      ...(i === 1199 ? { data: { a: 1 } } : {}),
    }));
    const report = JSON.parse(
      buildBugReport({ now: new Date(0), systemInfo: { os: 'linux', os_version: '6.1', arch: 'x86_64', app_version: '1.7.0' }, facts, visibility: [], entries }),
    );
    expect(Object.keys(report)).toEqual(['generated_at', 'system', 'visibility_events', 'logs', 'total_log_entries']);
    expect(report.logs).toHaveLength(500);
    expect(report.logs[0].message).toBe('m700');
    expect(report.total_log_entries).toBe(1200);
    expect('data' in report.logs[0]).toBe(false);
    expect(report.logs[499].data).toEqual({ a: 1 });
    expect(Object.keys(report.system).slice(0, 5)).toEqual(['os', 'os_version', 'arch', 'app_version', 'user_agent']);
  });

  it('leaves out the system information when it could not be read', () => {
    const report = JSON.parse(buildBugReport({ now: new Date(0), systemInfo: null, facts, visibility: [], entries: [] }));
    expect(Object.keys(report.system)[0]).toBe('user_agent');
  });
});

describe('GPU renderer', () => {
  const linux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';
  const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';
  it.each([
    ['llvmpipe (LLVM 15.0.6, 256 bits)', linux, 'llvmpipe (LLVM 15.0.6, 256 bits)'],
    ['Apple GPU', linux, 'Unknown'],
    ['Apple GPU', mac, 'Apple GPU'],
    ['', linux, 'Unknown'],
    [null, linux, 'Unknown'],
    [42, linux, 'Unknown'],
  ] as const)('%s on %s is reported as %s', (unmasked, ua, expected) => {
    expect(gpuRendererName(unmasked, ua)).toBe(expected);
  });
});

describe('copying the report', () => {
  afterEach(() => setNotifierForTests(null));

  it('says so when the copy fails, with the reason, and never claims success', async () => {
    const errors: [string, string | undefined][] = [];
    const ignore = () => undefined;
    setNotifierForTests({ error: (title, o) => errors.push([title, o?.description]), warning: ignore, info: ignore, success: ignore });
    const reason = 'Failed to copy to the clipboard: no clipboard on this display';
    expect(await copyBugReport('{}', () => Promise.reject(reason))).toBe(false);
    expect(errors).toEqual([[COPY_FAILED, reason]]);
    const copied: string[] = [];
    expect(await copyBugReport('{"a":1}', async (text) => void copied.push(text))).toBe(true);
    expect(copied).toEqual(['{"a":1}']);
    expect(errors).toHaveLength(1);
  });
});
