// Records the server sends and takes. Those with a C++ field table are generated into records.ts;
// the ones below are the query and reply shapes the routes build on them. Times are RFC 3339 texts.
import type { Job, Settings, SystemStats } from './records';

export type {
  BackupTarget,
  ChildBrief,
  Component,
  Defaults,
  EngineHost,
  ExportFile,
  HostState,
  Job,
  JobStatus,
  Project,
  ProjectPage,
  ServiceState,
  Settings,
  ShareSettings,
  Summary,
  SystemStats,
} from './records';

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

export interface SettingsReply {
  settings: Settings;
  secrets: Record<string, boolean>;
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

export type RevealTarget = string | { project: string; path?: string };
