import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeHost, installFakeHost, type FakeHost } from '@/test/fakeHost';
import {
  BackendApi,
  invokeCommand,
  listenEvent,
  ProposalsApi,
  ROUTED_OPERATIONS,
  splitRoutedArgs,
  type Callable,
  type RoutedName,
} from './commands';

const ROOT = '/home/ada/thesis';
let host: FakeHost;

beforeEach(() => {
  host = createFakeHost({ projects: { [ROOT]: { 'main.tex': 'x' } }, replies: { compile_latex: () => ({ pdfBase64: 'JVBERg==', revision: 'r' }) } });
  installFakeHost(host);
});
afterEach(() => installFakeHost(null));

describe('routed operations', () => {
  it('are exactly the eighteen per-project operations', () => {
    expect([...ROUTED_OPERATIONS].sort()).toEqual(
      [
        'compile_latex', 'optimize_pdf', 'load_existing_pdf', 'synctex_edit', 'synctex_view', 'history_init', 'history_status',
        'history_set_prompt', 'history_retry', 'history_snapshot', 'history_list', 'history_diff', 'history_file_at',
        'history_restore', 'history_add_label', 'history_remove_label', 'setup_project_venv', 'project_venv_status',
      ].sort(),
    );
  });

  it.each([
    ['history_list', { projectRoot: ROOT, limit: 5, offset: 0 }, { limit: 5, offset: 0 }],
    ['load_existing_pdf', { projectDir: ROOT, mainFile: 'main.tex' }, { mainFile: 'main.tex' }],
    ['setup_project_venv', { projectPath: ROOT }, {}],
    ['synctex_view', { projectRoot: ROOT, projectDir: '/elsewhere', line: 3 }, { line: 3 }],
    ['history_init', { projectDir: null, projectPath: ROOT }, {}],
  ])('%s registers the folder first and strips the folder keys', async (op, args, sent) => {
    // Partial arguments on purpose: the client passes them on unread.
    await invokeCommand(op as RoutedName, args as never).catch(() => undefined);
    const names = host.calls.map((c) => c.name);
    expect(names).toEqual(['project_register', 'project_service']);
    expect(host.calls[0]!.args).toEqual({ root: ROOT });
    const service = host.calls[1]!.args as Record<string, unknown>;
    expect(service.operation).toBe(op);
    expect(service.args).toEqual(sent);
    expect(typeof service.projectId).toBe('string');
  });

  it.each([
    ['project_service', { projectId: 'p1', operation: 'history_list', args: {} }],
    ['check_skills_installed', { projectPath: null }],
    ['scrivora_sync_meta', { projectRoot: ROOT }],
    ['project_read', { projectId: 'p1', path: 'main.tex' }],
  ])('%s goes to the host unchanged, with no registration', async (command, args) => {
    await invokeCommand(command as Callable, args as never).catch(() => undefined);
    expect(host.calls).toEqual([{ kind: 'invoke', name: command, args }]);
  });

  it('compile_latex resolves to the host base64 PDF unchanged (never an array of numbers)', async () => {
    const pdf = await invokeCommand('compile_latex', { projectDir: ROOT, mainFile: 'main.tex' });
    expect(pdf).toEqual({ pdfBase64: 'JVBERg==', revision: 'r' });
  });

  it('a failed registration rejects with its text and sends no project_service', async () => {
    host.failNext('project_register', 'Project must be a directory');
    await expect(invokeCommand('history_status', { projectRoot: ROOT })).rejects.toBe('Project must be a directory');
    expect(host.callsOf('project_service')).toHaveLength(0);
  });

  it('a routed call without a folder registers the empty text', async () => {
    // The host's answer for the empty path.
    await expect(invokeCommand('history_status', {})).rejects.toBe('Invalid argument');
    expect(host.calls[0]!.args).toEqual({ root: '' });
  });

  it('splits the folder keys in lookup order', () => {
    expect(splitRoutedArgs({ projectPath: '/c', projectDir: '/b', x: 1 })).toEqual({ folder: '/b', args: { x: 1 } });
    expect(splitRoutedArgs(undefined)).toEqual({ folder: '', args: {} });
  });
});

describe('BackendApi and ProposalsApi', () => {
  it('agent.send fills its defaults', async () => {
    await BackendApi.agent.send('p', null, 'hi', '', undefined).catch(() => undefined);
    expect(host.calls[0]!.args).toEqual({
      projectId: 'p', threadId: null, prompt: 'hi', model: null, effort: null, images: [], mainDocument: null, historyPrompt: null, chatId: null,
    });
  });

  it('operate addresses proposal_<action> with the proposal id and generation', async () => {
    await ProposalsApi.operate({ id: 'pr', projectId: 'p', generation: 3 }, 'compile', { mainFile: 'main.tex', side: 'result' }).catch(() => undefined);
    expect(host.calls[0]).toEqual({
      kind: 'invoke',
      name: 'project_service',
      args: { projectId: 'p', operation: 'proposal_compile', args: { proposalId: 'pr', generation: 3, mainFile: 'main.tex', side: 'result' } },
    });
  });

  it('review.subscribe hands the handler only the project id', async () => {
    const seen: string[] = [];
    const unlisten = await BackendApi.review.subscribe((id) => seen.push(id));
    host.emit('project-review', { projectId: 'p9', extra: true });
    await unlisten();
    host.emit('project-review', { projectId: 'p10' });
    expect(seen).toEqual(['p9']);
  });

  it('listenEvent delivers {event, id, payload}', async () => {
    const got: unknown[] = [];
    await listenEvent('window-focus-restored', (e) => got.push(e));
    host.emit('window-focus-restored', null);
    expect(got).toEqual([{ event: 'window-focus-restored', id: expect.any(Number), payload: null }]);
  });
});

describe('without a host', () => {
  it('rejects every call instead of throwing', async () => {
    installFakeHost(null);
    await expect(invokeCommand('js_log', { msg: 'x' })).rejects.toThrow(/__LUMORA__/);
    await expect(listenEvent('codex-event', () => undefined)).rejects.toThrow(/__LUMORA__/);
  });
});
