// The records the host's commands answer with, as the page receives them
// (typed records keep the host's field order; assembled objects are sorted).

export interface ProjectRecord {
  id: string;
  root: string;
  name: string;
}

export interface ListedFile {
  changeToken: string;
  path: string;
  size: number;
}

export interface FileListing {
  files: ListedFile[];
  folders: string[];
}

export interface FileRead {
  /** The file's bytes as canonical padded base64. */
  bytesBase64: string;
  revision: string;
}

export interface ProjectCandidate {
  path: string;
  name: string;
  last_modified: number;
  has_main_tex: boolean;
}

export interface TexliveStatus {
  available: boolean;
  engines: string[];
  version: string | null;
}

export interface EditorInfo {
  id: string;
  name: string;
}

export interface SystemInfo {
  os: string;
  os_version: string;
  arch: string;
  app_version: string;
}

export interface ProjectPreviewRecord {
  createdAt: number | null;
  pdfs: { path: string; revision: string }[];
  texFiles: string[];
}

/** A SyncTeX box in PDF points from the top-left of its page. */
export interface SourceBox {
  file: string;
  line: number;
  page: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface SynctexResult {
  column: number;
  file: string;
  line: number;
}

/** `compile_latex` and `load_existing_pdf`: the built PDF as base64 text with its revision. */
export interface BuiltPdf {
  pdfBase64: string;
  revision: string;
}

export interface OptimizedPdf {
  exportBytes: number;
  originalBytes: number;
  pdfBase64: string;
  reduced: boolean;
}

export interface VenvInfo {
  venv_path: string;
  python_path: string;
  created: boolean;
}

/** `codex_status`: the agent's own answers, with the program and its version. */
export interface CodexStatus {
  account: unknown;
  binary: string;
  models: unknown;
  /** The agent's version Lumora is tested with. */
  testedVersion: string;
  version: string;
}

export interface Session {
  projectId: string;
  id: string;
  title: string;
}

export interface SendResult {
  threadId: string;
  turn: unknown;
  proposalId: string;
}

/** The legacy review of a project; `revision` is absent when there is none. */
export interface ReviewState {
  active: boolean;
  changes: ChangeEntry[];
  revision?: string;
}

/** The answer of keeping (`accepted`) or undoing several files of a review. */
export interface ResolvedBatch {
  accepted: boolean;
  historyWarning: string | null;
  projectId: string;
}

export interface UvStatus {
  installed: boolean;
  binary_path: string | null;
  version: string | null;
}

export interface DownloadResult {
  path: string;
  bytes: number;
}

export interface UploadResult {
  lastModified: number;
  fileCount: number;
  zipBytes: number;
  /** What was left out of the archive (links to outside the project), one line each. */
  warnings: string[];
}

export interface SnapshotInfo {
  id: string;
  message: string;
  timestamp: number;
  labels: string[];
  changed_files: string[];
}

/** The state of a project's document history. */
export interface HistoryStatus {
  archivePath: string | null;
  blockedReason: string | null;
  includePrompt: boolean;
  pending: number;
  repositoryPath: string;
  warning: string | null;
}

export interface FileDiff {
  file_path: string;
  status: string;
  old_content: string | null;
  new_content: string | null;
}

/** One usable private template of the library (the host's field order). */
export interface PrivateTemplate {
  id: string;
  name: string;
  description: string;
  category: string;
  tags: string[];
  mainFile: string;
  revision: string;
}

/** A folder of the library that is not a usable template. */
export interface TemplateIssue {
  folder: string;
  message: string;
}

export interface TemplateLibrary {
  root: string;
  templates: PrivateTemplate[];
  issues: TemplateIssue[];
}

/** A template's preview PDF, base64, with the SHA-1 of its bytes. */
export interface TemplatePreview {
  pdfBase64: string;
  revision: string;
}

export interface TemplateProject {
  project: ProjectRecord;
  mainFile: string;
}

/** One changed file of a set of agent changes. */
export interface ChangeEntry {
  binary: boolean;
  kind: 'added' | 'deleted' | 'modified';
  newContent: string | null;
  oldContent: string | null;
  path: string;
  /** Proposals only: a change too large to list inline carries no text; read it with `proposal_read`. */
  large?: boolean;
  /** Proposals only: the sizes of the two sides in bytes, null where the side is absent. */
  newSize?: number | null;
  oldSize?: number | null;
}

/** A live proposal of a project, as `proposal_list` answers. */
export interface ProposalRecord {
  changes: ChangeEntry[];
  chatId: string | null;
  conflicts: string[];
  error: string | null;
  generation: number;
  id: string;
  parent: string | null;
  projectId: string;
  state: string;
  threadId: string | null;
  turnId: string | null;
  workspaceId: string;
}

/** One file of a proposal's side, with every path of that side. */
export interface ProposalFile {
  bytes: number[] | null;
  files: string[];
  generation: number;
  projectId: string;
  proposalId: string;
  threadId: string | null;
  workspaceId: string;
}

/** One side of a proposal compiled: the PDF's bytes and every source box of the build. */
export interface ProposalBuild {
  artifactId: string;
  bytes: number[];
  generation: number;
  locations: SourceBox[];
  projectId: string;
  proposalId: string;
  threadId: string | null;
  workspaceId: string;
}

/**
 * The visual change report of a pending review: its record, or a state alone
 * ("unavailable", "preparing", "stale") with the reason when there is one.
 */
export interface VisualReport {
  state: 'preparing' | 'ready' | 'unavailable' | 'stale';
  error?: string | null;
  after?: string | null;
  before?: string | null;
  generation?: string;
  main?: string;
}

/** Conflicts leave the document alone; a clean application carries the history's warning. */
export interface ProposalApplied {
  conflicts: string[];
  historyWarning?: string | null;
}

export interface ProposalRepair {
  prompt: string;
  proposalId: string;
}

/** The environment report (`environment_report`): what this computer has and lacks. */
export interface EnvironmentReport {
  os: { platform: string; arch: string; version: string; homeDir: string; downloadsDir: string };
  tex: {
    installed: boolean;
    distribution: string | null;
    engines: string[];
    version: string | null;
    binDir: string | null;
    /** The T1 Type 1 fonts (cm-super) are installed; null when it could not be told. */
    cmSuper: boolean | null;
  };
  codex: {
    installed: boolean;
    path: string | null;
    version: string | null;
    loggedIn: boolean;
    configured: boolean;
    configPath: string | null;
    nodeVersion: string | null;
    npmVersion: string | null;
    npmRegistry: string | null;
    nodePath: string | null;
    npmPath: string | null;
  };
  disk: { path: string; freeBytes: number; totalBytes: number; requiredBytes: number; sufficient: boolean };
  mirrors: Mirror[];
  texRequiredBytes: number;
  codexRequiredBytes: number;
  issues: EnvironmentIssue[];
}

export type EnvironmentIssue = 'texMissing' | 'cmSuperMissing' | 'codexMissing' | 'loggedOut' | 'nodeMissing' | 'diskLow';

export interface Mirror {
  id: string;
  label: string;
  region: string;
  mactexUrl: string | null;
  texliveInstallerUrl: string | null;
  miktexUrl: string | null;
  npmRegistry: string | null;
  nodeDistUrl: string | null;
}

/** The payload of "environment-download-progress". */
export interface DownloadProgress {
  url: string;
  received: number;
  total: number;
  stage: 'download' | 'done';
}

/**
 * "codex-event": what the chat hears. The agent's notifications and requests
 * arrive unchanged (the page narrows them by `method`); the messages below
 * are the system's own.
 */
export type AgentEvent =
  | AgentRequest
  | AgentNotification
  | SessionMessage
  | ProposalMessage
  | UnsupportedRequestMessage
  | ConnectionClosedMessage;

/** Any notification of the agent, forwarded unchanged ("item/agentMessage/delta", "turn/completed", ...). */
export interface AgentNotification {
  method: string;
  params?: unknown;
}

/** The agent requests the chat answers with `codex_respond` {id, result}. */
export type AgentRequestMethod =
  | 'item/tool/requestUserInput'
  | 'mcpServer/elicitation/request'
  | 'item/fileChange/requestApproval'
  | 'item/permissions/requestApproval'
  | 'item/commandExecution/requestApproval';

export interface AgentRequest {
  /** Answered under the same JSON value: 7 and "7" are different requests. */
  id: number | string;
  method: AgentRequestMethod;
  params: { threadId?: string; turnId?: string; itemId?: string; [key: string]: unknown };
}

/** Sent by `codex_send` once the chat's thread and proposal are known. */
export interface SessionMessage {
  method: 'lumora/session';
  params: { chatId: string | null; projectId: string; proposalId: string; threadId: string };
}

/** Every saved change of a proposal; for a finished turn it comes before "turn/completed". */
export interface ProposalMessage {
  method: 'lumora/proposal';
  params: {
    chatId: string | null;
    generation: number;
    projectId: string;
    proposalId: string;
    state: string;
    threadId: string | null;
    workspaceId: string;
  };
}

/** An agent request the chat cannot present; the agent was told so. */
export interface UnsupportedRequestMessage {
  method: 'lumora/unsupportedRequest';
  params: { method: string; threadId: string | null };
}

/** The agent process ended; every running turn was settled as interrupted. */
export interface ConnectionClosedMessage {
  method: 'connection/closed';
  params: Record<string, never>;
}

/** The answers the chat sends, by request. */
export type AgentAnswer =
  | { answers: Record<string, { answers: string[] }> }
  | { permissions: unknown; scope: 'turn' }
  | { decision: 'accept' | 'decline' | 'cancel' }
  | { action: 'cancel'; content: null };
