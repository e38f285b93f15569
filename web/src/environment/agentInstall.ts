// How the agent gets onto this computer: npm installs it for this user alone,
// under ~/.local (no administrator rights; ~/.local/bin is where Lumora
// looks for it). The host's "not found" text names the same command.
export const AGENT_NPM_PACKAGE = '@openai/codex';
/** The agent's version that Lumora is tested with; the host reports it too. */
export const AGENT_TESTED_VERSION = '0.177.3';
export const USER_NPM_PREFIX = '~/.local';
/** Node.js and npm from Debian's own packages, for a computer without npm. */
export const DEBIAN_NODE_COMMAND = 'sudo apt install nodejs npm';

/**
 * The one install command every place shows: the tested version, naming no
 * registry, so npm uses the one the user configured (a mirror is the user's
 * choice, never ours).
 */
export function npmInstallCommand(): string {
  return `npm install -g --prefix ${USER_NPM_PREFIX} ${AGENT_NPM_PACKAGE}@${AGENT_TESTED_VERSION}`;
}

/** The host's failure when no agent executable is found. */
export const AGENT_NOT_FOUND = `Codex was not found. Install it (${npmInstallCommand()}), or set its executable path in Settings.`;

export type InstallStep = { kind: 'node'; command: string } | { kind: 'agent'; command: string };

/**
 * What the setup panel offers while the agent is missing: nothing once it is
 * found; npm's Debian packages first when npm is missing too (`npmFound`
 * false; null while unknown shows only the agent's command).
 */
export function agentInstallSteps(status: string, error: string | null, npmFound: boolean | null): InstallStep[] {
  if (status !== 'error' || error !== AGENT_NOT_FOUND) return [];
  const agent: InstallStep = { kind: 'agent', command: npmInstallCommand() };
  return npmFound === false ? [{ kind: 'node', command: DEBIAN_NODE_COMMAND }, agent] : [agent];
}
