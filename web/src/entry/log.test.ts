import { beforeEach, describe, expect, it } from 'vitest';
import { createLogger, formatForwardLine, getVisibilityLog, LOG_CAPACITY, LogStore, logStore, resetLogForTests, setDebugEnabled } from './log';

let sent: string[];
beforeEach(() => {
  sent = [];
  resetLogForTests(async (line) => void sent.push(line));
});

describe('forwarding to the native log', () => {
  it.each([
    ['warn', 'fs', 'x', { a: 1 }, '[WARN][fs] x {"a":1}'],
    ['error', 'fs', 'x', undefined, '[ERROR][fs] x'],
    ['error', 'app', 'boom', null, '[ERROR][app] boom'],
    ['warn', 'app', 'zero', 0, '[WARN][app] zero'],
    ['warn', 'app', 'empty', '', '[WARN][app] empty'],
    ['warn', 'app', 'text', 'why', '[WARN][app] text "why"'],
  ] as const)('%s from %s: %s', (level, source, message, data, line) => {
    expect(formatForwardLine(level, source, message, data)).toBe(line);
  });

  it('forwards warnings and errors, never info or debug', () => {
    setDebugEnabled(true);
    const log = createLogger('fs');
    log.debug('d');
    log.info('i');
    log.warn('x', { a: 1 });
    log.error('x');
    expect(sent).toEqual(['[WARN][fs] x {"a":1}', '[ERROR][fs] x']);
  });

  it('swallows a failing forward', () => {
    resetLogForTests(() => Promise.reject(new Error('host gone')));
    expect(() => createLogger('app').error('still stored')).not.toThrow();
    expect(LogStore.getEntries()).toHaveLength(1);
  });
});

describe('the list', () => {
  it('keeps the last 2000 entries: the 2001st drops the first', () => {
    const log = createLogger('t');
    for (let i = 0; i <= LOG_CAPACITY; i++) log.info(`m${i}`);
    const entries = LogStore.getEntries();
    expect(entries).toHaveLength(LOG_CAPACITY);
    expect(entries[0]!.message).toBe('m1');
    expect(entries[LOG_CAPACITY - 1]!.message).toBe(`m${LOG_CAPACITY}`);
    expect(logStore.getState().version).toBe(LOG_CAPACITY + 1);
  });

  it('drops debug entries while the flag is off', () => {
    createLogger('t').debug('gone');
    expect(LogStore.getEntries()).toHaveLength(0);
    setDebugEnabled(true);
    createLogger('t').debug('kept');
    expect(LogStore.getEntries().map((e) => e.message)).toEqual(['kept']);
  });

  it('filters by lowest level, source and case-blind search over "source message"', () => {
    const fs = createLogger('fs');
    const app = createLogger('app');
    fs.info('a');
    fs.warn('x');
    fs.error('y');
    app.error('x');
    expect(LogStore.getFilteredLogs({ level: 'warn', source: 'fs' }).map((e) => e.message)).toEqual(['x', 'y']);
    expect(LogStore.getFilteredLogs({ search: 'FS X' }).map((e) => `${e.source}:${e.message}`)).toEqual(['fs:x']);
  });

  it('clear empties the list and bumps the version even when empty', () => {
    LogStore.clear();
    LogStore.clear();
    expect(logStore.getState().version).toBe(2);
    expect(LogStore.getEntries()).toHaveLength(0);
  });

  it('getVisibilityLog keeps the last app entries about visibility', () => {
    const app = createLogger('app');
    for (let i = 0; i < 12; i++) app.info(`Visibility restored (${i})`);
    createLogger('fs').info('Visibility elsewhere');
    const v = getVisibilityLog();
    expect(v).toHaveLength(10);
    expect(v[0]!.message).toBe('Visibility restored (2)');
  });
});
