// The typed map of every host command, {name: {args, result}}, and of every
// project operation sent through `project_service`. The page's command client,
// its stores and the test fake host all take their names, argument types and
// result types from here; the argument kinds are data as well, so the fake
// host reads arguments exactly as the host does (see ./args.ts).
import type {
  BuiltPdf,
  CodexStatus,
  DownloadResult,
  EditorInfo,
  EnvironmentReport,
  FileDiff,
  FileListing,
  FileRead,
  HistoryStatus,
  OptimizedPdf,
  ProjectCandidate,
  ProjectPreviewRecord,
  ProjectRecord,
  ProposalApplied,
  ProposalBuild,
  ProposalFile,
  ProposalRecord,
  ProposalRepair,
  ResolvedBatch,
  ReviewState,
  SendResult,
  Session,
  SnapshotInfo,
  SourceBox,
  SynctexResult,
  SystemInfo,
  TemplateLibrary,
  TemplatePreview,
  TemplateProject,
  TexliveStatus,
  UploadResult,
  UvStatus,
  VenvInfo,
  VisualReport,
} from './types';
import type { InstallResult, SkillCategory, SkillInfo, SkillsStatus } from '@/skills/skills';
import type { CreateResult, LocalCandidate, ScrivoraProject, SyncDownloadResult, SyncMeta } from '@/sync/client';

/**
 * How one argument is read. Commands: text, optionalText, boolean, integer,
 * optionalInteger, bytes, base64, textList, optionalTextList, json. Project
 * operations read text, count (a non-negative integer), number and json.
 */
export type ArgKind =
  | 'text'
  | 'optionalText'
  | 'boolean'
  | 'integer'
  | 'optionalInteger'
  | 'bytes'
  | 'base64'
  | 'textList'
  | 'optionalTextList'
  | 'count'
  | 'number'
  | 'json';

interface KindTypes {
  text: string;
  optionalText: string | null;
  boolean: boolean;
  integer: number;
  optionalInteger: number | null;
  bytes: number[];
  base64: string;
  textList: string[];
  optionalTextList: string[] | null;
  count: number;
  number: number;
  json: unknown;
}

type OptionalKind = 'optionalText' | 'optionalInteger' | 'optionalTextList' | 'json';
type Schema = Readonly<Record<string, ArgKind>>;

/** The argument object a schema describes: optional kinds may be left out. */
export type ArgsOf<S extends Schema> = {
  [K in keyof S as S[K] extends OptionalKind ? never : K]: KindTypes[S[K]];
} & {
  [K in keyof S as S[K] extends OptionalKind ? K : never]?: KindTypes[S[K]] | undefined;
};

export interface Entry<S extends Schema, R> {
  readonly args: S;
  /** Never read: carries the result type. */
  readonly result?: R;
}

const entry =
  <R>() =>
  <const S extends Schema>(args: S): Entry<S, R> => ({ args });

const none = {} as const;

/** Every command of the host, with the kinds of its arguments in reading order. */
export const COMMANDS = {
  // Desktop integration
  create_new_window: entry<null>()(none),
  set_native_window_theme: entry<null>()({ theme: 'text' }),
  allow_project_directory: entry<null>()({ rootPath: 'text' }),
  detect_editors: entry<EditorInfo[]>()(none),
  open_in_editor: entry<null>()({ editorId: 'text', projectPath: 'text', filePath: 'optionalText', line: 'optionalInteger' }),
  js_log: entry<null>()({ msg: 'text' }),
  get_system_info: entry<SystemInfo>()(none),
  read_clipboard_file_paths: entry<string[]>()(none),
  write_clipboard_text: entry<null>()({ text: 'text' }),
  get_desktop_color_scheme: entry<'light' | 'dark'>()(none),
  // Projects and files
  project_service: entry<unknown>()({ projectId: 'text', operation: 'text', args: 'json' }),
  list_default_projects: entry<ProjectCandidate[]>()(none),
  default_project_folders: entry<string[]>()(none),
  project_register: entry<ProjectRecord>()({ root: 'text' }),
  project_relocate: entry<ProjectRecord>()({ projectId: 'text', root: 'text' }),
  project_rename: entry<ProjectRecord>()({ projectId: 'text', name: 'text' }),
  project_mutate: entry<null>()({ projectId: 'text', path: 'text', action: 'text', destination: 'optionalText' }),
  project_write: entry<string>()({ projectId: 'text', path: 'text', bytesBase64: 'base64', expectedRevision: 'optionalText' }),
  project_read: entry<FileRead>()({ projectId: 'text', path: 'text' }),
  project_list: entry<FileListing>()({ projectId: 'text' }),
  // LaTeX
  detect_texlive: entry<TexliveStatus>()(none),
  // The agent
  codex_status: entry<CodexStatus>()(none),
  codex_set_path: entry<null>()({ path: 'text' }),
  codex_account: entry<unknown>()({ action: 'text' }),
  codex_sessions: entry<Session[]>()({ projectId: 'text' }),
  codex_thread: entry<unknown>()({ projectId: 'text', threadId: 'text', action: 'text', title: 'optionalText' }),
  codex_send: entry<SendResult>()({
    projectId: 'text',
    threadId: 'optionalText',
    prompt: 'text',
    model: 'optionalText',
    effort: 'optionalText',
    images: 'optionalTextList',
    mainDocument: 'optionalText',
    historyPrompt: 'optionalText',
    chatId: 'optionalText',
  }),
  codex_control: entry<unknown>()({ projectId: 'text', threadId: 'text', turnId: 'text', prompt: 'optionalText' }),
  codex_respond: entry<null>()({ id: 'json', result: 'json' }),
  // Reviews
  project_review: entry<ReviewState>()({ projectId: 'text' }),
  project_resolve_review: entry<null>()({ projectId: 'text', path: 'text', undo: 'boolean' }),
  project_resolve_review_batch: entry<ResolvedBatch>()({
    projectId: 'text',
    paths: 'textList',
    undo: 'boolean',
    expectedRevision: 'optionalText',
  }),
  project_discard_damaged_review: entry<null>()({ projectId: 'text' }),
  // Templates
  template_list: entry<TemplateLibrary>()(none),
  template_preview: entry<TemplatePreview>()({ id: 'text', revision: 'text', retry: 'boolean' }),
  template_create_project: entry<TemplateProject>()({
    id: 'text',
    revision: 'text',
    destination: 'text',
  }),
  // Environment
  environment_report: entry<EnvironmentReport>()({ baseDir: 'optionalText' }),
  environment_download: entry<DownloadResult>()({ url: 'text', destPath: 'text', expectedBytes: 'optionalInteger' }),
  environment_reveal: entry<null>()({ path: 'text' }),
  check_uv_status: entry<UvStatus>()(none),
  install_uv: entry<null>()({ releaseUrl: 'optionalText' }),
  // Skills
  get_skill_categories: entry<SkillCategory[]>()(none),
  check_skills_installed: entry<SkillsStatus>()({ projectPath: 'optionalText' }),
  list_installed_skills: entry<SkillInfo[]>()({ projectPath: 'optionalText' }),
  get_skill_content: entry<string>()({ skillFolder: 'text', projectPath: 'optionalText' }),
  import_skill_from_folder: entry<SkillInfo[]>()({ sourcePath: 'text' }),
  delete_installed_skill: entry<null>()({ skillFolder: 'text' }),
  uninstall_scientific_skills: entry<null>()({ projectPath: 'optionalText' }),
  install_scientific_skills_global: entry<InstallResult>()(none),
  // Cloud sync
  // The transfers take an optional operationId, which scrivora_cancel_sync names to end one.
  scrivora_list_projects: entry<ScrivoraProject[]>()({ serverUrl: 'text', apiKey: 'text', operationId: 'optionalText' }),
  scrivora_create_project: entry<CreateResult>()({
    serverUrl: 'text',
    apiKey: 'text',
    name: 'text',
    projectRoot: 'text',
    operationId: 'optionalText',
  }),
  scrivora_download_project: entry<SyncDownloadResult>()({
    serverUrl: 'text',
    apiKey: 'text',
    projectId: 'text',
    destinationDir: 'text',
    operationId: 'optionalText',
  }),
  scrivora_upload_project: entry<UploadResult>()({
    serverUrl: 'text',
    apiKey: 'text',
    projectId: 'text',
    baseLastModified: 'integer',
    projectRoot: 'text',
    operationId: 'optionalText',
  }),
  scrivora_redownload_project: entry<SyncDownloadResult>()({
    serverUrl: 'text',
    apiKey: 'text',
    projectId: 'text',
    projectRoot: 'text',
    operationId: 'optionalText',
  }),
  scrivora_cancel_sync: entry<boolean>()({ operationId: 'text' }),
  scrivora_sync_warnings: entry<string[]>()({ projectRoot: 'text' }),
  scrivora_local_changes: entry<boolean | null>()({ projectRoot: 'text' }),
  scrivora_show_kept: entry<null>()({ projectRoot: 'text', which: 'text' }),
  scrivora_find_local_copies: entry<LocalCandidate[]>()({
    serverUrl: 'text',
    projectId: 'text',
    projectName: 'text',
    destinationDir: 'text',
    searchDirs: 'textList',
  }),
  scrivora_unlink_project: entry<boolean>()({ projectRoot: 'text' }),
  scrivora_sync_meta: entry<SyncMeta | null>()({ projectRoot: 'text' }),
  scrivora_save_api_key: entry<null>()({ serverUrl: 'text', apiKey: 'text' }),
  scrivora_load_api_key: entry<string | null>()({ serverUrl: 'text' }),
  scrivora_remove_api_key: entry<boolean>()({ serverUrl: 'text' }),
} as const;

/** The project operations sent through `project_service`, by name. */
export const OPERATIONS = {
  project_preview: entry<ProjectPreviewRecord>()(none),
  compile_latex: entry<BuiltPdf>()({ mainFile: 'text', timeLimitSeconds: 'json' }),
  load_existing_pdf: entry<BuiltPdf | null>()({ mainFile: 'text' }),
  optimize_pdf: entry<OptimizedPdf>()({ pdfBase64: 'text' }),
  synctex_view: entry<SourceBox | null>()({
    mainFile: 'text',
    filePath: 'text',
    line: 'count',
    sourceLine: 'text',
    pdfRevision: 'text',
  }),
  synctex_edit: entry<SynctexResult>()({ page: 'count', x: 'number', y: 'number' }),
  review_refresh: entry<ReviewState>()(none),
  setup_project_venv: entry<VenvInfo>()(none),
  project_venv_status: entry<VenvInfo | null>()(none),
  history_init: entry<null>()(none),
  history_status: entry<HistoryStatus>()(none),
  history_set_prompt: entry<null>()({ enabled: 'boolean' }),
  history_retry: entry<null>()(none),
  history_snapshot: entry<SnapshotInfo | null>()({ message: 'text' }),
  history_list: entry<SnapshotInfo[]>()({ limit: 'json', offset: 'json' }),
  history_diff: entry<FileDiff[]>()({ fromId: 'text', toId: 'text' }),
  history_file_at: entry<string>()({ filePath: 'text', snapshotId: 'text' }),
  history_restore: entry<SnapshotInfo>()({ snapshotId: 'text' }),
  history_add_label: entry<null>()({ snapshotId: 'text', label: 'text' }),
  history_remove_label: entry<null>()({ label: 'text' }),
  proposal_list: entry<ProposalRecord[]>()(none),
  proposal_compile: entry<ProposalBuild>()({ proposalId: 'text', generation: 'count', mainFile: 'text', side: 'json' }),
  proposal_read: entry<ProposalFile>()({ proposalId: 'text', generation: 'count', path: 'text', side: 'json' }),
  // `resolutions`: {path: "mine" | "agent"} for conflicting files the user settled.
  proposal_apply: entry<ProposalApplied>()({ proposalId: 'text', generation: 'count', resolutions: 'json' }),
  // `abandon`: the user confirmed giving up an application that cannot complete.
  proposal_discard: entry<null>()({ proposalId: 'text', generation: 'count', abandon: 'json' }),
  proposal_repair: entry<ProposalRepair>()({ proposalId: 'text', generation: 'count' }),
  proposal_recover: entry<null>()(none),
  visual_report: entry<VisualReport>()(none),
  visual_pdf: entry<number[]>()({ artifactId: 'text' }),
  visual_locations: entry<SourceBox[]>()({ artifactId: 'text', path: 'text', start: 'count', end: 'count' }),
} as const;

/**
 * Families of operations: every name with one of these prefixes goes to the
 * subsystem that owns it, which answers names it does not know itself.
 */
export const OPERATION_FAMILIES = ['proposal_', 'visual_', 'history_'] as const;

type Commands = typeof COMMANDS;
type Operations = typeof OPERATIONS;

export type CommandName = keyof Commands;
export type OperationName = keyof Operations;

export type CommandArgs<N extends CommandName> = ArgsOf<Commands[N]['args']>;
export type CommandResult<N extends CommandName> = Commands[N] extends Entry<Schema, infer R> ? R : never;
export type OperationArgs<N extends OperationName> = ArgsOf<Operations[N]['args']>;
export type OperationResult<N extends OperationName> = Operations[N] extends Entry<Schema, infer R> ? R : never;

/** The command map in the shape {name: {args, result}}. */
export type CommandMap = { [N in CommandName]: { args: CommandArgs<N>; result: CommandResult<N> } };
export type OperationMap = { [N in OperationName]: { args: OperationArgs<N>; result: OperationResult<N> } };

export const COMMAND_NAMES = Object.keys(COMMANDS) as CommandName[];
export const OPERATION_NAMES = Object.keys(OPERATIONS) as OperationName[];

export function isCommandName(name: string): name is CommandName {
  return Object.prototype.hasOwnProperty.call(COMMANDS, name);
}

export function isOperationName(name: string): name is OperationName {
  return Object.prototype.hasOwnProperty.call(OPERATIONS, name);
}
