import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { ShellOp } from '@/lib/host';
import { agentStatusStore, askAgentOrSetUp, loginOutcome, statusOf, versionMismatch } from './agentStatus';

let host: FakeHost;
let account: unknown;
const state = () => agentStatusStore.getState();

beforeEach(() => {
  account = { account: null, requiresOpenaiAuth: true };
  host = createFakeHost({
    replies: {
      codex_status: () => ({
        binary: '/usr/local/bin/codex',
        version: 'codex-cli 0.50.0',
        testedVersion: '0.177.3',
        account,
        models: { data: [{ id: 'm', model: 'gpt-x', displayName: 'GPT X', isDefault: true, supportedReasoningEfforts: [] }] },
      }),
      codex_account: (a) => (a?.action === 'device' ? { verificationUrl: 'https://auth.example/device', userCode: 'ABCD-1234' } : null),
    },
  });
  installFakeHost(host);
});
afterEach(() => installFakeHost(null));

describe('agent status', () => {
  it.each([
    [{ account: { email: 'a@b.org' }, requiresOpenaiAuth: true }, 'ready'],
    [{ account: null, requiresOpenaiAuth: false }, 'ready'],
    [{ account: null }, 'ready'],
    [{ account: null, requiresOpenaiAuth: true }, 'not-authenticated'],
  ])('%j is %s', (value, status) => expect(statusOf(value)).toBe(status));

  it('copies the answer and reports a missing agent with the host text', async () => {
    await state().checkStatus();
    expect(state()).toMatchObject({ status: 'not-authenticated', version: 'codex-cli 0.50.0', testedVersion: '0.177.3', error: null });
    expect(state().models.map((m) => m.displayName)).toEqual(['GPT X']);
    installFakeHost(createFakeHost());
    await state().checkStatus();
    expect(state().status).toBe('error');
    expect(state().error).toMatch(/Codex was not found/);
    expect(state().version).toBe('codex-cli 0.50.0');
  });

  it('keeps a sign-in failure that came while the status was asked for, and clears the one shown before', async () => {
    agentStatusStore.setState({ error: 'an older failure' });
    let answer: () => void = () => undefined;
    const asked = new Promise<void>((resolve) => (answer = resolve));
    installFakeHost(
      createFakeHost({
        replies: {
          codex_status: async () => {
            await asked;
            return { binary: '/usr/local/bin/codex', version: 'codex-cli 0.50.0', testedVersion: '0.177.3', account, models: { data: [] } };
          },
        },
      }),
    );
    const checking = state().checkStatus();
    agentStatusStore.setState({ error: 'Sign-in was cancelled in the browser' });
    answer();
    await checking;
    expect(state().error).toBe('Sign-in was cancelled in the browser');
    expect(state().version).toBe('codex-cli 0.50.0');
    await state().checkStatus();
    expect(state().error).toBeNull();
  });

  it.each<[string | null, string | null, { installed: string; tested: string } | null]>([
    ['codex-cli 0.171.0', '0.177.3', { installed: '0.171.0', tested: '0.177.3' }],
    ['codex-cli 0.177.3', '0.177.3', null],
    ['codex-cli 0.178.0-alpha.1', '0.177.3', { installed: '0.178.0-alpha.1', tested: '0.177.3' }],
    ['', '0.177.3', null],
    [null, '0.177.3', null],
    ['codex-cli 0.171.0', null, null],
  ])('the installed version %s against the tested %s', (version, tested, notice) => {
    expect(versionMismatch(version, tested)).toEqual(notice);
  });

  it.each([
    [{ loginId: 'l', success: true, error: null }, { failed: false, error: null }],
    [{ loginId: 'l', success: false, error: 'Login was cancelled' }, { failed: true, error: 'Login was cancelled' }],
    [{ loginId: 'l', success: false, error: null }, { failed: true, error: null }],
    [undefined, { failed: false, error: null }],
  ])('a finished sign-in %j', (params, outcome) => expect(loginOutcome(params)).toEqual(outcome));

  it('shows the device code and opens its address', async () => {
    await state().login(true);
    expect(state()).toMatchObject({ loginUrl: 'https://auth.example/device', loginCode: 'ABCD-1234', error: null });
    expect(host.calls.filter((c) => c.kind === 'shell').map((c) => c.args)).toContainEqual(expect.objectContaining({ target: 'https://auth.example/device' }));
  });

  it('keeps the sign-in address on screen when no browser opens', async () => {
    installFakeHost(
      createFakeHost({
        replies: {
          codex_account: () => ({ authUrl: 'https://auth.example/oauth?state=1' }),
          [ShellOp.openerOpen]: () => {
            throw 'xdg-open: no method available';
          },
        },
      }),
    );
    await state().login();
    expect(state()).toMatchObject({ loginUrl: 'https://auth.example/oauth?state=1', loginCode: null, error: null });
  });
});

describe('asking the agent', () => {
  it('sends only when the agent is ready, and otherwise asks for its setup', async () => {
    const sent: string[] = [];
    await state().checkStatus(); // signed out
    const before = state().setupRequests;
    expect(askAgentOrSetUp(() => sent.push('log'))).toBe(false);
    expect(sent).toEqual([]);
    expect(state().setupRequests).toBe(before + 1);
    account = { account: { email: 'a@b.org' }, requiresOpenaiAuth: true };
    await state().checkStatus();
    expect(askAgentOrSetUp(() => sent.push('log'))).toBe(true);
    expect(sent).toEqual(['log']);
    expect(state().setupRequests).toBe(before + 1);
  });
});
