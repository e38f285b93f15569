import { describe, expect, it } from 'vitest';
import { formatLimitMinutes, parseLimitMinutes } from './CompileTimeLimit';

describe('compile time limit field', () => {
  it.each([
    ['10', 600],
    [' 1 ', 60],
    ['1440', 86400],
    ['2.5', 150],
    ['2,5', 150],
    ['0.5', null],
    ['0', null],
    ['1441', null],
    ['', null],
    ['-3', null],
    ['1e3', null],
    ['ten', null],
  ])('%j gives %s seconds', (text, seconds) => {
    expect(parseLimitMinutes(text)).toBe(seconds);
  });

  it.each([
    [600, '10'],
    [90, '1.5'],
    [3, '0.05'],
  ])('%d seconds show as %s minutes', (seconds, text) => {
    expect(formatLimitMinutes(seconds)).toBe(text);
  });
});
