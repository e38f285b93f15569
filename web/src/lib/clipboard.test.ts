import { afterEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost } from '@/test/fakeHost';
import { copyText, WRITE_CLIPBOARD_TEXT } from './clipboard';

afterEach(() => installFakeHost(null));

describe('copyText', () => {
  it('hands the text to the host clipboard command', async () => {
    const host = createFakeHost();
    installFakeHost(host);
    await copyText('{\n  "a": 1\n}');
    expect(host.callsOf(WRITE_CLIPBOARD_TEXT).map((c) => c.args)).toEqual([{ text: '{\n  "a": 1\n}' }]);
  });

  it("rejects with the host's error text", async () => {
    const host = createFakeHost();
    installFakeHost(host);
    host.failNext(WRITE_CLIPBOARD_TEXT, 'Failed to copy to the clipboard: no clipboard on this display');
    await expect(copyText('x')).rejects.toBe('Failed to copy to the clipboard: no clipboard on this display');
  });
});
