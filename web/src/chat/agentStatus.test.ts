import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import { ShellOp } from '@/lib/host';
import { agentStatusStore, statusOf } from './agentStatus';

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
