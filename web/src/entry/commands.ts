// Command client: every host command of the page goes through `invokeCommand`,
// which also routes the per-project operations through `project_service`.
// Names, arguments and results are those of the typed map in src/api.
import type {
  CommandArgs,
  CommandName,
  CommandResult,
  OperationArgs,
  OperationName,
  OperationResult,
} from '@/api/commands';
import type { AgentEvent, ProjectRecord } from '@/api/types';
import { hostInvoke, hostListen } from '@/lib/host';

export type { ProjectRecord } from '@/api/types';

/** The operations that the page names by a project folder instead of a project id. */
export type RoutedName =
  | 'compile_latex'
  | 'optimize_pdf'
  | 'load_existing_pdf'
  | 'synctex_edit'
  | 'synctex_view'
  | 'history_init'
  | 'history_status'
  | 'history_set_prompt'
  | 'history_retry'
  | 'history_snapshot'
  | 'history_list'
  | 'history_diff'
  | 'history_file_at'
  | 'history_restore'
  | 'history_add_label'
  | 'history_remove_label'
  | 'setup_project_venv'
  | 'project_venv_status';

/** Operations sent as `project_service` after registering the folder they name. */
export const ROUTED_OPERATIONS: ReadonlySet<string> = new Set<RoutedName>([
  'compile_latex',
  'optimize_pdf',
  'load_existing_pdf',
  'synctex_edit',
  'synctex_view',
  'history_init',
  'history_status',
  'history_set_prompt',
  'history_retry',
  'history_snapshot',
  'history_list',
  'history_diff',
  'history_file_at',
  'history_restore',
  'history_add_label',
  'history_remove_label',
  'setup_project_venv',
  'project_venv_status',
]);

/** Keys that name the project folder of a routed call, in lookup order. */
export const PROJECT_FOLDER_KEYS = ['projectRoot', 'projectDir', 'projectPath'] as const;

export type Args = Record<string, unknown>;

interface FolderArgs {
  projectRoot?: string | null;
  projectDir?: string | null;
  projectPath?: string | null;
}

export type Callable = CommandName | RoutedName;
/** The arguments of a command, or of a routed operation together with its folder. */
export type ArgsFor<N extends Callable> = N extends RoutedName
  ? OperationArgs<N> & FolderArgs
  : N extends CommandName
    ? CommandArgs<N>
    : never;
/** What `invokeCommand` resolves to: what the host answers. */
export type ResultFor<N extends Callable> = N extends RoutedName
  ? OperationResult<N>
  : N extends CommandName
    ? CommandResult<N>
    : never;
// Commands without required arguments may be called without an object.
type ArgsParameter<N extends Callable> = object extends ArgsFor<N> ? [args?: ArgsFor<N>] : [args: ArgsFor<N>];

export interface RoutedCall {
  folder: string;
  args: Args;
}

/** Splits a routed call's arguments into the folder to register and the rest. */
export function splitRoutedArgs(args: Args | undefined): RoutedCall {
  const copy: Args = { ...(args ?? {}) };
  let folder = '';
  for (const key of PROJECT_FOLDER_KEYS) {
    const value = copy[key];
    if (value !== undefined && value !== null) {
      folder = String(value);
      break;
    }
  }
  for (const key of PROJECT_FOLDER_KEYS) delete copy[key];
  return { folder, args: copy };
}

export async function invokeCommand<N extends Callable>(command: N, ...[args]: ArgsParameter<N>): Promise<ResultFor<N>> {
  if (!ROUTED_OPERATIONS.has(command)) {
    return (await hostInvoke(command, args as Args | undefined)) as ResultFor<N>;
  }
  const { folder, args: rest } = splitRoutedArgs(args as Args | undefined);
  // No id is remembered between calls: the host answers a known folder with its record.
  const project = await BackendApi.projects.register(folder);
  // Built PDFs come back as {pdfBase64, revision}; LatexApi decodes them.
  return (await hostInvoke('project_service', { projectId: project.id, operation: command, args: rest })) as ResultFor<N>;
}

/** One operation of a project the caller already holds the id of. */
export async function projectService<N extends OperationName>(
  projectId: string,
  operation: N,
  args: OperationArgs<N>,
): Promise<OperationResult<N>> {
  return (await hostInvoke('project_service', { projectId, operation, args })) as OperationResult<N>;
}

export interface HostEvent<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

let nextListenerId = 1;

/** Subscribes to a host event; resolves to a function that unsubscribes. */
export async function listenEvent<P = unknown>(
  eventName: string,
  handler: (event: HostEvent<P>) => void,
): Promise<() => Promise<void>> {
  const id = nextListenerId++;
  const unlisten = await hostListen(eventName, (payload) => handler({ event: eventName, id, payload: payload as P }));
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    unlisten();
  };
}

export interface FileTarget {
  projectId: string;
  path: string;
}

const orNull = <T>(value: T | undefined | null): T | null => (value === undefined ? null : value);
const emptyToNull = (value: string | undefined | null): string | null => (value ? value : null);

export const BackendApi = {
  templates: {
    list: () => invokeCommand('template_list'),
    preview: (id: string, revision: string, retry = false) => invokeCommand('template_preview', { id, revision, retry }),
    createProject: (id: string, revision: string, destination: string) =>
      invokeCommand('template_create_project', { id, revision, destination }),
  },
  projects: {
    rename: (projectId: string, name: string) => invokeCommand('project_rename', { projectId, name }),
    register: (root: string): Promise<ProjectRecord> => invokeCommand('project_register', { root }),
    relocate: (projectId: string, root: string) => invokeCommand('project_relocate', { projectId, root }),
  },
  files: {
    list: (projectId: string) => invokeCommand('project_list', { projectId }),
    mutate: (target: FileTarget, action: 'delete' | 'rename' | 'mkdir', destination?: string | null) =>
      invokeCommand('project_mutate', { ...target, action, destination: orNull(destination) }),
    read: (target: FileTarget) => invokeCommand('project_read', { ...target }),
    write: (target: FileTarget, bytesBase64: string, expectedRevision: string | null) =>
      invokeCommand('project_write', { ...target, bytesBase64, expectedRevision }),
  },
  agent: {
    status: () => invokeCommand('codex_status'),
    setPath: (path: string) => invokeCommand('codex_set_path', { path }),
    account: (action: 'login' | 'device' | 'logout') => invokeCommand('codex_account', { action }),
    sessions: (projectId: string) => invokeCommand('codex_sessions', { projectId }),
    thread: (projectId: string, threadId: string, action: string, title?: string) =>
      invokeCommand('codex_thread', { projectId, threadId, action, title }),
    send: (
      projectId: string,
      threadId: string | null,
      prompt: string,
      model?: string | null,
      effort?: string | null,
      images?: string[],
      mainDocument?: string | null,
      historyPrompt?: string | null,
      chatId?: string | null,
    ) =>
      invokeCommand('codex_send', {
        projectId,
        threadId,
        prompt,
        model: emptyToNull(model),
        effort: emptyToNull(effort),
        images: images ?? [],
        mainDocument: orNull(mainDocument),
        historyPrompt: orNull(historyPrompt),
        chatId: orNull(chatId),
      }),
    control: (projectId: string, threadId: string, turnId: string, prompt?: string | null) =>
      invokeCommand('codex_control', { projectId, threadId, turnId, prompt: orNull(prompt) }),
    respond: (id: unknown, result: unknown) => invokeCommand('codex_respond', { id, result }),
    subscribe: (handler: (payload: AgentEvent) => void) => listenEvent<AgentEvent>('codex-event', (e) => handler(e.payload)),
  },
  review: {
    get: (projectId: string) => invokeCommand('project_review', { projectId }),
    // Sent directly: the caller already holds the project id.
    refresh: (projectId: string) => projectService(projectId, 'review_refresh', {}),
    resolveBatch: (projectId: string, paths: string[], undo: boolean, expectedRevision?: string | null) =>
      invokeCommand('project_resolve_review_batch', { projectId, paths, undo, expectedRevision: orNull(expectedRevision) }),
    resolve: (projectId: string, path: string, undo: boolean) =>
      invokeCommand('project_resolve_review', { projectId, path, undo }),
    // Only for a review that cannot be read, once the user has confirmed.
    discardDamaged: (projectId: string) => invokeCommand('project_discard_damaged_review', { projectId }),
    subscribe: (handler: (projectId: string) => void) =>
      listenEvent<{ projectId: string }>('project-review', (e) => handler(e.payload?.projectId)),
  },
};

export interface ProposalRef {
  id: string;
  projectId: string;
  generation: number;
}

export const ProposalsApi = {
  list: (projectId: string) => projectService(projectId, 'proposal_list', {}),
  operate: (proposal: ProposalRef, action: string, extra: Args = {}) =>
    hostInvoke('project_service', {
      projectId: proposal.projectId,
      operation: `proposal_${action}`,
      args: { proposalId: proposal.id, generation: proposal.generation, ...extra },
    }),
};
