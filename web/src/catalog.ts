// Fixed choices the screens offer: engines per action, secrets, backup types, job filters.

export const ACTIONS = ['image', 'video', 'music', 'voice', 'sfx'] as const;
export type Action = (typeof ACTIONS)[number];

/** Engines per action, in the order they are offered; the label key is "engine." + the value. */
export const ENGINES: Record<Action, readonly string[]> = {
  image: ['qwen-edit', 'openai', 'replicate'],
  video: ['wan5b', 'wan-a14b', 'replicate'],
  music: ['ace-step', 'elevenlabs'],
  voice: ['elevenlabs', 'voice-local'],
  sfx: ['elevenlabs'],
};

export const SECRET_NAMES = ['elevenlabs', 'openai', 'replicate', 'anthropic', 'agent-openai'] as const;

export const BACKUP_TYPES = ['s3', 'drive', 'onedrive', 'dropbox', 'webdav', 'sftp', 'remote'] as const;

export const AGENT_PROVIDERS = [
  ['local', 'settings.agent.local'],
  ['anthropic', 'settings.agent.anthropic'],
  ['openai', 'settings.agent.openai'],
  ['claude-code', 'settings.agent.claudeCode'],
] as const;

export const TEMPLATES = ['publicite', 'tutoriel', 'formation', 'serie', 'libre'] as const;

/** Status filters of the jobs page; the empty value lists every job. */
export const JOB_STATUS_FILTERS = ['', 'active', 'done', 'failed', 'cancelled', 'interrupted'] as const;
export const JOB_TYPE_FILTERS = [
  '',
  'render',
  'preview',
  'video',
  'image',
  'music',
  'voice',
  'sfx',
  'frames',
  'contact',
  'install',
  'share',
  'backup',
  'restore',
] as const;

export const COMPONENT_KINDS = ['tool', 'engine', 'model'] as const;
