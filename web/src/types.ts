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

export type Settings = Record<string, unknown>;

export interface SettingsReply {
  settings: Settings;
  secrets: Record<string, boolean>;
}

export type RevealTarget = string | { project: string; path?: string };
