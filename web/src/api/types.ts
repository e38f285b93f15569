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
  bytes: number[];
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

export interface ReviewState {
  active: boolean;
  changes: unknown[];
  revision: string;
}

export interface ResolvedBatch {
  projectId: string;
  accepted: string[];
  historyWarning: string | null;
}

export interface UvStatus {
  installed: boolean;
  binary_path: string | null;
  version: string | null;
}

export interface SkillsInstalled {
  installed: boolean;
  skill_count: number;
  location: string | null;
}

export interface DownloadResult {
  path: string;
  bytes: number;
}

export interface UploadResult {
  lastModified: number;
  fileCount: number;
  zipBytes: number;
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

/** The environment report (`environment_report`): what this computer has and lacks. */
export interface EnvironmentReport {
  os: { platform: string; arch: string; version: string; homeDir: string; downloadsDir: string };
  tex: { installed: boolean; distribution: string | null; engines: string[]; version: string | null; binDir: string | null };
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

export type EnvironmentIssue = 'texMissing' | 'codexMissing' | 'loggedOut' | 'nodeMissing' | 'diskLow';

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
