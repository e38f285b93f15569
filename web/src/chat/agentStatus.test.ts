import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { agentStatusStore, askAgentOrSetUp, statusOf } from './agentStatus';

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
    expect(state()).toMatchObject({ status: 'not-authenticated', version: 'codex-cli 0.50.0', error: null });
    expect(state().models.map((m) => m.displayName)).toEqual(['GPT X']);
    installFakeHost(createFakeHost());
    await state().checkStatus();
    expect(state().status).toBe('error');
    expect(state().error).toMatch(/Codex was not found/);
    expect(state().version).toBe('codex-cli 0.50.0');
  });

  it('shows the device code and opens its address', async () => {
    await state().login(true);
    expect(state().loginInfo).toBe('Open https://auth.example/device and enter ABCD-1234');
    expect(host.calls.filter((c) => c.kind === 'shell').map((c) => c.args)).toContainEqual(expect.objectContaining({ target: 'https://auth.example/device' }));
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
