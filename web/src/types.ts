// Records the server sends, as far as the interface reads them. Times are RFC 3339 texts.

export type JobStatus = 'queued' | 'running' | 'done' | 'failed' | 'cancelled' | 'paused' | 'interrupted';

export interface Job {
  id: string;
  lane: string;
  type: string;
  project?: string;
  title: string;
  engine?: string;
  cloud: boolean;
  status: JobStatus;
  progress: number;
  detail: string;
  error?: string;
  outputs: string[];
  attempt?: number;
  hidden?: boolean;
  created: string;
  started: string;
  ended: string;
}

export interface JobPage {
  items: Job[];
  total: number;
  offset: number;
  limit: number;
}

export interface JobFilter {
  project?: string;
  status?: string;
  type?: string;
  q?: string;
  offset?: number;
  limit?: number;
}

export interface Project {
  id: string;
  name: string;
  description?: string;
  kind?: string;
  parent?: string;
  template?: string;
  created?: string;
  updated?: string;
  [key: string]: unknown;
}

export interface ProjectPage {
  items: Project[];
  total: number;
  offset: number;
  limit: number;
  children: Record<string, number>;
}

export interface ProjectFilter {
  offset?: number;
  limit?: number;
  q?: string;
  kind?: string;
  parent?: string;
  top?: boolean;
}

export interface NewProject {
  name: string;
  description?: string;
  kind?: string;
  parent?: string;
  template?: string;
}

export interface MediaFilter {
  folder?: string;
  kind?: string;
  q?: string;
  offset?: number;
  limit?: number;
}

export interface MediaPatch {
  path: string;
  role?: string;
  note?: string;
  tags?: string[];
}

export interface Defaults {
  image: string;
  video: string;
  music: string;
  voice: string;
  sfx: string;
}

export interface ShareSettings {
  sshHost: string;
  remoteDir: string;
  publicBaseUrl: string;
}

export interface BackupTarget {
  id: string;
  name: string;
  type: string;
  endpoint?: string;
  region?: string;
  accessKeyId?: string;
  user?: string;
  bucket?: string;
  path?: string;
  remote?: string;
  connected?: boolean;
}

/** The settings record; keys the screens do not edit travel back to the server unchanged. */
export interface Settings {
  modelsRoot: string;
  projectsRoot: string;
  language: string;
  share: ShareSettings;
  openaiImageModel: string;
  replicateVideoModel: string;
  replicateImageModel: string;
  elevenVoiceId: string;
  elevenTtsModel: string;
  defaults: Defaults;
  agentProvider: string;
  agentModel: string;
  agentLocalModel: string;
  agentBaseUrl: string;
  backups: BackupTarget[] | null;
  [key: string]: unknown;
}

export interface SettingsReply {
  settings: Settings;
  secrets: Record<string, boolean>;
}

export interface ServiceState {
  id: string;
  running: boolean;
  starting: boolean;
  ours: boolean;
  pid: number;
  url: string;
  logPath: string;
}

export interface Component {
  id: string;
  kind: string;
  name: string;
  usage: string;
  license: string;
  sizeGb: number;
  deps: string[] | null;
  installed: boolean;
  missing: string[] | null;
  location: string;
}

export interface SystemStats {
  chip: string;
  cpuCores: number;
  gpuCores: number;
  memTotalGb: number;
  memUsedGb: number;
  gpuPercent: number;
  gpuMemGb: number;
  cpuPercent: number;
  diskFreeGb: number;
}

export interface SystemInfo {
  stats: SystemStats;
  version: string;
  arch: string;
  ffmpeg: boolean;
  videotoolbox: boolean;
  desktop: boolean;
  /** Path of the running executable, for the MCP registration command. */
  executable?: string;
}

export interface ChildBrief {
  id: string;
  name: string;
  template: string;
  poster: string;
  exports: number;
  shots: number;
  languages: string[];
}

export interface Summary {
  poster: string;
  duration: number;
  shots: number;
  approved: number;
  withTake: number;
  media: number;
  documents: number;
  exportCount: number;
  languages: string[];
  children?: ChildBrief[];
  lastRender?: string;
  [key: string]: unknown;
}

export type RevealTarget = string | { project: string; path?: string };
