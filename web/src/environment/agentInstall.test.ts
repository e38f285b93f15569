import { describe, expect, it } from 'vitest';
import { AGENT_NOT_FOUND, agentInstallSteps, DEBIAN_NODE_COMMAND, npmInstallCommand } from './agentInstall';

const USER_INSTALL = 'npm install -g --prefix ~/.local @openai/codex@0.177.3';

describe('the agent install', () => {
  it('installs into the user prefix, never the system one', () => {
    expect(npmInstallCommand()).toBe(USER_INSTALL);
    expect(AGENT_NOT_FOUND).toBe(`Codex was not found. Install it (${USER_INSTALL}), or set its executable path in Settings.`);
  });

  it.each<[string, string, string | null, boolean | null, string[]]>([
    ['agent found', 'ready', null, true, []],
    ['signed out', 'not-authenticated', null, true, []],
    ['another failure (the agent is there)', 'error', 'process exited', true, []],
    ['missing, npm present', 'error', AGENT_NOT_FOUND, true, [USER_INSTALL]],
    ['missing, npm not yet known', 'error', AGENT_NOT_FOUND, null, [USER_INSTALL]],
    ['missing, npm missing too', 'error', AGENT_NOT_FOUND, false, [DEBIAN_NODE_COMMAND, USER_INSTALL]],
  ])('%s', (_name, status, error, npm, commands) => {
    expect(agentInstallSteps(status, error, npm).map((s) => s.command)).toEqual(commands);
  });

  it('names the Debian packages of Node.js and npm', () => {
    expect(DEBIAN_NODE_COMMAND).toBe('sudo apt install nodejs npm');
  });
});
