import { afterEach, describe, expect, it } from 'vitest';
import { setNotifierForTests } from '@/lib/notify';
import { copyLinkAddress } from './ChatLinkMenu';

const PREFIX = 'Could not copy link: ';

function recordErrors() {
  const errors: string[] = [];
  const ignore = () => undefined;
  setNotifierForTests({ error: (t) => errors.push(t), warning: ignore, info: ignore, success: ignore });
  return errors;
}

afterEach(() => setNotifierForTests(null));

describe('copyLinkAddress', () => {
  it('puts the address on the clipboard unchanged and says nothing', async () => {
    const errors = recordErrors();
    const copied: string[] = [];
    await copyLinkAddress('https://example.org/a?b=1#c', PREFIX, async (text) => void copied.push(text));
    expect(copied).toEqual(['https://example.org/a?b=1#c']);
    expect(errors).toEqual([]);
  });

  it('turns a failure into one error toast with its text', async () => {
    const errors = recordErrors();
    await copyLinkAddress('mailto:ada@example.org', PREFIX, async () => {
      throw new Error('no clipboard owner');
    });
    expect(errors).toEqual(['Could not copy link: no clipboard owner']);
  });
});
