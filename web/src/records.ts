// Generated from the C++ field tables by src/cmd/record_types.cpp during the build: do not edit.
// Times are RFC 3339 texts.

export type JobStatus = 'queued' | 'running' | 'done' | 'failed' | 'cancelled' | 'paused' | 'interrupted';

export interface Job {
  id: string;
  lane: string;
  type: string;
  project?: string;
  title: string;
  titleKey?: string;
  titleArgs?: Record<string, string>;
  engine?: string;
  host?: string;
  cloud: boolean;
  estimate?: number;
  currency?: string;
  status: JobStatus;
  progress: number;
  detail: string;
  detailKey?: string;
  detailArgs?: Record<string, string>;
  error?: string;
  outputs: string[];
  attempt?: number;
  hidden?: boolean;
  created: string;
  started: string;
  ended: string;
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

export interface EngineHost {
  id: string;
  name: string;
  url: string;
  caFile?: string;
  enabled: boolean;
}

export interface HostState {
  id: string;
  name: string;
  url: string;
  kind: string;
  state: string;
  queue: number;
  local: boolean;
  enabled: boolean;
  token: boolean;
  testing?: boolean;
  models: string[];
  error?: string;
}

export interface ShareSettings {
  sshHost: string;
  remoteDir: string;
  publicBaseUrl: string;
}

export interface Defaults {
  image: string;
  video: string;
  music: string;
  voice: string;
  sfx: string;
}

export interface Price {
  engine: string;
  model: string;
  unit: string;
  price: number;
}

export interface Budget {
  currency: string;
  projectMonthly: number;
  espaceMonthly: number;
  turn: number;
  caps: Record<string, number>;
  prices: Price[];
  pricesRead: string;
}

export interface Settings {
  modelsRoot: string;
  projectsRoot: string;
  comfyPort: number;
  language: string;
  share: ShareSettings;
  openaiBaseUrl: string;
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
  comfyLocal: boolean;
  comfyHosts: EngineHost[] | null;
  modelHosts: EngineHost[] | null;
  agentModelHost: string;
  agentHostModel: string;
  budget: Budget;
  renderMemoryMb: number;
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

export interface Character {
  id: string;
  name: string;
  description: string;
  refs: string[];
}

export interface Take {
  path: string;
  created: string;
  engine: string;
  seed: number;
  prompt: string;
  contact?: string;
}

export interface Shot {
  id: string;
  scene: string;
  name: string;
  duration: number;
  prompt: string;
  startImage: string;
  engine: string;
  seed: number;
  steps: number;
  notes: string;
  takes: Take[];
  selected: string;
  approved: boolean;
}

export interface TimelineClip {
  id: string;
  shotId?: string;
  path?: string;
  duration: number;
  trim: number;
  lang?: string;
  alt?: Record<string, string>;
}

export interface AudioClip {
  id: string;
  kind: string;
  path: string;
  at: number;
  trim: number;
  length: number;
  volume: number;
  fadeIn: number;
  fadeOut: number;
  lang?: string;
  subtitle?: string;
}

export interface Montage {
  clips: TimelineClip[];
  audio: AudioClip[];
  ducking: boolean;
  loudness: number;
  width: number;
  height: number;
  fps: number;
  outputName: string;
  languages: string[] | null;
  burnSubtitles: boolean;
}

export interface ShareRecord {
  path: string;
  url: string;
  at: string;
}

export interface BackupRecord {
  target: string;
  at: string;
}

export interface Project {
  id: string;
  name: string;
  description: string;
  created: string;
  updated: string;
  style: string;
  negative: string;
  physicsRule: boolean;
  characters: Character[];
  sets: Character[];
  shots: Shot[];
  montage: Montage;
  shares: ShareRecord[];
  backups: BackupRecord[];
  kind: string;
  parent: string;
  template: string;
}

export interface ProjectPage {
  items: Project[];
  total: number;
  offset: number;
  limit: number;
  children: Record<string, number>;
}

export interface ExportFile {
  path: string;
  lang: string;
  size: number;
  modified: string;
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
  exports: ExportFile[];
  exportCount: number;
  languages: string[];
  children?: ChildBrief[];
  lastRender?: string;
}

export interface MediaMeta {
  role?: string;
  note?: string;
  tags?: string[];
  source?: Record<string, unknown>;
  added: string;
}

export interface MediaItem {
  path: string;
  folder: string;
  kind: string;
  size: number;
  modified: string;
  meta: MediaMeta;
}

export interface MediaPage {
  items: MediaItem[];
  total: number;
  offset: number;
  limit: number;
}

export interface Cue {
  start: number;
  end: number;
  text: string;
  clips: string[];
}

export interface Subtitles {
  lang: string;
  cues: Cue[];
  scripts: Record<string, string>;
}

export interface Passage {
  path: string;
  text: string;
  score: number;
}

export interface HistoryStep {
  id: string;
  label: string;
}

export interface HistoryItem {
  id: string;
  at: string;
  actor: string;
  detail?: string;
  label: string;
  changes: number;
  undone: boolean;
}

export interface HistoryPage {
  items: HistoryItem[];
  total: number;
  offset: number;
  limit: number;
  undo: HistoryStep | null;
  redo: HistoryStep | null;
}

// The server's bounds on the numbers a request carries (src/studio/projects/number_bounds.h).
export interface NumberBound {
  min: number;
  max: number;
  integer: boolean;
  even: boolean;
  /** 0 is also accepted, below min: the default, or none. */
  zeroAllowed: boolean;
  unit: string;
}

export const numberBounds = {
  "montage.width": { min: 16, max: 7680, integer: true, even: true, zeroAllowed: true, unit: "px" },
  "montage.height": { min: 16, max: 7680, integer: true, even: true, zeroAllowed: true, unit: "px" },
  "montage.fps": { min: 1, max: 120, integer: true, even: false, zeroAllowed: true, unit: "fps" },
  "montage.loudness": { min: -30, max: -5, integer: false, even: false, zeroAllowed: true, unit: "LUFS" },
  "montage.clips.duration": { min: 0, max: 3600, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.clips.trim": { min: 0, max: 86400, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.at": { min: 0, max: 86400, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.trim": { min: 0, max: 86400, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.length": { min: 0, max: 86400, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.volume": { min: 0, max: 4, integer: false, even: false, zeroAllowed: false, unit: "" },
  "montage.audio.fadeIn": { min: 0, max: 60, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "montage.audio.fadeOut": { min: 0, max: 60, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "shots.duration": { min: 0, max: 60, integer: false, even: false, zeroAllowed: false, unit: "s" },
  "shots.steps": { min: 0, max: 200, integer: true, even: false, zeroAllowed: false, unit: "" },
  "image.width": { min: 64, max: 4096, integer: true, even: true, zeroAllowed: true, unit: "px" },
  "image.height": { min: 64, max: 4096, integer: true, even: true, zeroAllowed: true, unit: "px" },
  "audio.seconds": { min: 0, max: 1000, integer: false, even: false, zeroAllowed: false, unit: "s" },
} as const satisfies Record<string, NumberBound>;

export type NumberField = keyof typeof numberBounds;

// The render-memory setting's bounds in MiB (src/studio/config/settings.h).
export const renderMemoryBounds = { min: 256, max: 1048576 } as const;
