import { beforeEach, describe, expect, it } from 'vitest';
import { holdProjectLock, isProjectLocked, projectLockStore, resetProjectLockForTests, type LockHolder } from './projectLock';

beforeEach(resetProjectLockForTests);

describe('the project lock', () => {
  it.each<[string, LockHolder[], LockHolder[], boolean]>([
    ['nothing holds it', [], [], false],
    ['a turn', ['turn'], [], true],
    ['changes waiting and a restore', ['changes', 'restoring'], [], true],
    ['one of two holders let go', ['changes', 'unread'], ['unread'], true],
    ['every holder let go', ['turn', 'changes'], ['turn', 'changes'], false],
  ])('%s', (_name, taken, released, locked) => {
    for (const h of taken) holdProjectLock(h, true);
    for (const h of released) holdProjectLock(h, false);
    expect(isProjectLocked()).toBe(locked);
    expect(projectLockStore.getState().locked).toBe(locked);
  });

  it('tells its readers only when it changes', () => {
    let told = 0;
    const stop = projectLockStore.subscribe(() => told++);
    holdProjectLock('turn', true);
    holdProjectLock('turn', true);
    holdProjectLock('turn', false);
    stop();
    expect(told).toBe(2);
  });
});
