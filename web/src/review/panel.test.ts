import { describe, expect, it } from 'vitest';
import { LARGEST_COMPARED_BYTES, changeShape, changeTexts, proposalStateKey, rowWindow } from './ReviewPanel';
import { approvalResult, buttonHints, changedFiles, denyDecision, fileChangesOf, requestDetails } from '@/chat/ApprovalCard';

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

describe('the texts of a change to compare', () => {
  const bytes = (text: string) => Array.from(new TextEncoder().encode(text));
  const entry = { path: 'big.tex', kind: 'modified' as const, binary: false, oldContent: 'old', newContent: 'new' };

  it('takes a listed change as the listing carries it, without reading', async () => {
    const reads: string[] = [];
    const read = async (side: 'base' | 'result') => (reads.push(side), null);
    expect(await changeTexts(entry, read)).toEqual({ before: 'old', after: 'new' });
    expect(reads).toEqual([]);
  });

  it('reads both sides of a change the listing left out for its size', async () => {
    const large = { ...entry, large: true, oldContent: null, newContent: null, oldSize: 2_000_000, newSize: null };
    const reads: string[] = [];
    const read = async (side: 'base' | 'result') => (reads.push(side), side === 'base' ? bytes('before é') : null);
    expect(await changeTexts(large, read)).toEqual({ before: 'before é', after: '' });
    expect(reads.sort()).toEqual(['base', 'result']);
  });
});

describe('how an opened change is shown', () => {
  const base = { path: 'x', kind: 'modified' as const, binary: false, oldContent: null, newContent: null };
  it.each([
    ['listed text', { ...base, oldContent: 'a', newContent: 'b' }, 'text'],
    ['a binary asset', { ...base, binary: true, large: true, oldSize: 1, newSize: 100 * 1024 * 1024 }, 'binary'],
    ['large text read on demand', { ...base, large: true, oldSize: 2_000_000, newSize: LARGEST_COMPARED_BYTES }, 'text'],
    ['text too large to compare', { ...base, large: true, oldSize: null, newSize: LARGEST_COMPARED_BYTES + 1 }, 'tooLarge'],
  ] as const)('%s', (_name, change, shape) => expect(changeShape(change)).toBe(shape));
});

describe('proposal state labels', () => {
  it.each([
    ['conflicts', 'review.stateConflicts'],
    ['repairing', 'review.stateRepairing'],
    ['running', 'review.stateRunning'],
    ['applying', 'review.stateApplying'],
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

  // What the agent offers for an escalated command: no plain "decline".
  const offersCancel = { availableDecisions: ['accept', { acceptWithExecpolicyAmendment: { execpolicy_amendment: ['make'] } }, 'cancel'] };
  it.each([
    ['no list of choices', {}, 'decline'],
    ['decline offered', { availableDecisions: ['accept', 'decline', 'cancel'] }, 'decline'],
    ['only cancel offered for denying', offersCancel, 'cancel'],
    ['neither offered', { availableDecisions: ['accept'] }, 'decline'],
  ])('Deny always denies: %s', (_name, params, decision) => {
    expect(denyDecision(params)).toBe(decision);
    expect(approvalResult('item/commandExecution/requestApproval', params, false)).toEqual({ decision });
  });

  it('says what each button does', () => {
    expect(buttonHints('item/commandExecution/requestApproval', offersCancel)).toEqual({ allow: 'chat.hintAllowCommand', deny: 'chat.hintDenyStop' });
    expect(buttonHints('item/fileChange/requestApproval', {})).toEqual({ allow: 'chat.hintAllowFileChange', deny: 'chat.hintDenyContinue' });
    expect(buttonHints('item/permissions/requestApproval', {})).toEqual({ allow: 'chat.hintAllowPermissions', deny: 'chat.hintDenyContinue' });
  });

  it('lists the files of a change and why Allow is refused', () => {
    const lumora = {
      files: [
        { path: '/data/p/files/main.tex', display: 'main.tex', outside: false },
        { path: '/etc/x.tex', display: '/etc/x.tex', outside: true },
      ],
      refusal: 'outside',
    };
    expect(changedFiles({ lumora })).toEqual({
      files: [
        { path: 'main.tex', outside: false },
        { path: '/etc/x.tex', outside: true },
      ],
      refusal: 'outside',
    });
    expect(changedFiles({ lumora: { files: [], refusal: 'unknown' } })).toEqual({ files: [], refusal: 'unknown' });
    expect(changedFiles({})).toEqual({ files: [], refusal: null });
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
    expect(requestDetails({ command: `cat ${ws}/.dazazuridur/repair-intent/after/main.tex` })).toEqual(['cat main.tex (as the agent’s changes meant it)']);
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
