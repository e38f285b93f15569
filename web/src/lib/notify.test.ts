import { describe, expect, it } from 'vitest';
import { notify, toastsMounted } from './notify';

describe('notices', () => {
  it('given before the toasts view mounted show once it has, in order, then at once', () => {
    const shown: string[] = [];
    const record = (kind: string) => (title: unknown) => void shown.push(`${kind}: ${String(title)}`);
    notify.error('Could not save');
    notify.success('Exported', { id: 'export' });
    expect(shown).toEqual([]);

    const api = { error: record('error'), warning: record('warning'), info: record('info'), success: record('success') };
    toastsMounted(api as unknown as Parameters<typeof toastsMounted>[0]);
    expect(shown).toEqual(['error: Could not save', 'success: Exported']);
    notify.warning('Disk almost full');
    expect(shown).toEqual(['error: Could not save', 'success: Exported', 'warning: Disk almost full']);
  });
});
