import { describe, expect, it } from 'vitest';
import { proposalStateKey, rowWindow } from './ReviewPanel';
import { approvalResult, fileChangesOf, requestDetails } from '@/chat/ApprovalCard';

describe('review rows drawn for a scroll offset', () => {
  it.each([
    [0, 1000, 0, 24],
    [100, 1000, 0, 24],
    [200, 1000, 5, 24],
    [19_990, 1000, 994, 6],
    [0, 10, 0, 10],
    [5000, 3, 2, 1],
    [0, 0, 0, 0],
  ])('offset %i over %i rows draws from %i, %i rows', (offset, count, first, drawn) => {
    expect(rowWindow(offset, count)).toEqual({ first, drawn });
  });
});

describe('proposal state labels', () => {
  it.each([
    ['conflicts', 'review.stateConflicts'],
    ['repairing', 'review.stateRepairing'],
    ['running', 'review.stateRunning'],
    ['applying', 'review.stateRunning'],
    ['interrupted', 'review.stateInterrupted'],
    ['ready', 'review.stateChangesReady'],
    ['invalid', 'review.stateChangesReady'],
  ])('%s', (state, key) => expect(proposalStateKey(state)).toBe(key));
});

describe('approval answers', () => {
  const permissions = { fileSystem: { write: ['/tmp/x'] } };
  it.each([
    ['item/permissions/requestApproval', true, { permissions, scope: 'turn' }],
    ['item/permissions/requestApproval', false, { permissions: {}, scope: 'turn' }],
    ['item/commandExecution/requestApproval', true, { decision: 'accept' }],
    ['item/fileChange/requestApproval', false, { decision: 'decline' }],
  ])('%s allowed=%s', (method, allow, result) => {
    expect(approvalResult(method, { permissions }, allow)).toEqual(result);
  });

  it('lists the details it has, in order, and nothing for an empty request', () => {
    expect(requestDetails({ reason: 'Build it', command: 'make', cwd: '/p', grantRoot: '/p/out', permissions: { a: 1 }, message: '' })).toEqual([
      'Build it',
      'make',
      'Working directory: /p',
      'Requested access: /p/out',
      '{\n  "a": 1\n}',
    ]);
    expect(requestDetails({})).toEqual([]);
  });

  it('names the files of a file change by their project-relative paths, with their diff lines', () => {
    const ws = '/home/ada/.local/share/lumora/proposals/0f8fad5b-d9cb-469f-a165-70867728950e/files';
    expect(requestDetails({ cwd: ws, grantRoot: `${ws}/figures` })).toEqual(['Working directory: .', 'Requested access: figures']);
    expect(
      fileChangesOf({
        changes: [
          { path: `${ws}/notes.tex`, kind: { type: 'add' }, diff: 'one\ntwo\n' },
          { path: `${ws}/main.tex`, kind: { type: 'update', move_path: null }, diff: '--- a/main.tex\n+++ b/main.tex\n@@ -1 +1 @@\n-old\n+new\n same' },
          { path: `${ws}/old.tex`, kind: 'delete', diff: 'gone' },
        ],
      }),
    ).toEqual([
      { path: 'notes.tex', kind: 'add', lines: [ { text: '+one', mark: 'added' }, { text: '+two', mark: 'added' } ] },
      {
        path: 'main.tex',
        kind: 'update',
        lines: [
          { text: '--- a/main.tex', mark: 'context' },
          { text: '+++ b/main.tex', mark: 'context' },
          { text: '@@ -1 +1 @@', mark: 'context' },
          { text: '-old', mark: 'removed' },
          { text: '+new', mark: 'added' },
          { text: ' same', mark: 'context' },
        ],
      },
      { path: 'old.tex', kind: 'delete', lines: [{ text: '-gone', mark: 'removed' }] },
    ]);
    expect(fileChangesOf(undefined)).toEqual([]);
  });
});
