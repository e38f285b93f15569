// The contract with the host (tests/contract/requests.json), run against the
// fake host that the page's tests use; tests/contract/contract_test.cpp runs
// the same table against the real core. Both answer every request alike.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { createFakeHost, fakeReply } from '@/test/fakeHost';
import { shapeMismatch } from '@/test/shape';
import { COMMAND_NAMES, OPERATION_NAMES } from './commands';

interface ContractRequest {
  name: string;
  command: string;
  args: Record<string, unknown>;
  ok?: unknown;
  error?: string | Record<string, unknown>;
  /** The failure's kind, where the page branches on it. */
  kind?: string;
  save?: Record<string, string>;
  host?: string;
}

const table = JSON.parse(
  readFileSync(fileURLToPath(new URL('../../../tests/contract/requests.json', import.meta.url)), 'utf8'),
) as { files: Record<string, string>; skillsRepository: Record<string, string>; requests: ContractRequest[] };

const HOME = '/home/ada';
const SANDBOX = '/home/ada/contract';
const CODE_HOST = 'https://127.0.0.1:8443';

function substitute<T>(value: T, places: Map<string, string>): T {
  if (typeof value === 'string') {
    let text: string = value;
    // Longest names first, so "$paper" never eats the start of "$papers".
    for (const [name, place] of [...places].sort((a, b) => b[0].length - a[0].length)) text = text.split(`$${name}`).join(place);
    return text as T;
  }
  if (Array.isArray(value)) return value.map((v) => substitute(v, places)) as T;
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, substitute(v, places)])) as T;
  }
  return value;
}

describe('the contract with the host', () => {
  it('the fake host answers every request as written', async () => {
    const disk = Object.fromEntries(Object.entries(table.files).map(([path, text]) => [`${SANDBOX}/${path}`, text]));
    const skills = { home: HOME, rawHost: CODE_HOST, owner: 'owner', repository: table.skillsRepository };
    const host = createFakeHost({ disk, skills });
    const places = new Map([
      ['SANDBOX', SANDBOX],
      ['HOME', HOME],
      ['CODE_HOST', CODE_HOST],
    ]);
    const problems: string[] = [];
    for (const request of table.requests) {
      // The whole reply, as the host's bridge gives it: a failure with its kind.
      const answer = await fakeReply(host, request.command, substitute(request.args, places));
      if (request.error !== undefined) {
        const expected = substitute(request.error, places);
        if (answer.ok) problems.push(`${request.name}: answered ${JSON.stringify(answer.value)}, not ${JSON.stringify(expected)}`);
        else if (typeof expected === 'object') {
          // Cloud-sync commands fail with an error object, the others with a text.
          const why = shapeMismatch(expected, answer.error);
          if (why) problems.push(`${request.name}: ${why}`);
        } else if (answer.error !== expected) problems.push(`${request.name}: ${JSON.stringify(answer.error)}, not ${JSON.stringify(expected)}`);
        if (!answer.ok && request.kind !== undefined && answer.kind !== request.kind) {
          problems.push(`${request.name}: failed as ${JSON.stringify(answer.kind)}, not ${JSON.stringify(request.kind)}`);
        }
        continue;
      }
      if (!answer.ok) {
        problems.push(`${request.name}: failed with ${JSON.stringify(answer.error)}`);
        continue;
      }
      const why = shapeMismatch(substitute(request.ok, places), answer.value);
      if (why) problems.push(`${request.name}: ${why}`);
      for (const [name, key] of Object.entries(request.save ?? {})) {
        places.set(name, String((answer.value as Record<string, unknown>)[key]));
      }
    }
    expect(problems).toEqual([]);
  });

  it('covers every command and operation of the page', () => {
    const commands = new Set(table.requests.map((r) => r.command));
    const operations = new Set(
      table.requests.filter((r) => r.command === 'project_service').map((r) => String(r.args.operation)),
    );
    expect(COMMAND_NAMES.filter((name) => !commands.has(name))).toEqual([]);
    expect(OPERATION_NAMES.filter((name) => !operations.has(name))).toEqual([]);
  });
});
