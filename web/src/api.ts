import { request, requestReply, qs, type RequestOptions } from './http';
import type {
  Job,
  JobFilter,
  JobPage,
  MediaFilter,
  MediaPatch,
  NewProject,
  Project,
  ProjectFilter,
  ProjectPage,
  HostState,
  RevealTarget,
  ServiceState,
  Settings,
  SettingsReply,
  Summary,
  SystemInfo,
  Component,
} from './types';
import type { AudioClip, Shot } from './records';

// Every operation of the interface on the studio's HTTP API. Replies whose shape the screens own
// are left as unknown until those screens type them.

const seg = encodeURIComponent;
const P = (id: string) => `/api/projects/${seg(id)}`;

export const api = {
  system: () => request<SystemInfo>('GET', '/api/system'),
  services: () => request<ServiceState[]>('GET', '/api/services'),
  service: (id: string, action: string) => request<ServiceState[]>('POST', `/api/services/${seg(id)}/${seg(action)}`),
  hosts: () => request<HostState[]>('GET', '/api/hosts'),
  testHost: (id: string) => request<HostState>('POST', `/api/hosts/${seg(id)}/test`),
  components: () => request<Component[]>('GET', '/api/components'),
  install: (id: string) => request<Job>('POST', `/api/components/${seg(id)}/install`),

  settings: () => request<SettingsReply>('GET', '/api/settings'),
  saveSettings: (s: Settings) => request<Settings>('PUT', '/api/settings', s),
  setSecret: (name: string, value: string) => request('PUT', `/api/secrets/${seg(name)}`, { value }),

  jobs: (project?: string, limit = 50) => request<Job[]>('GET', '/api/jobs' + qs({ limit, project })),
  downloads: async () => (await request<{ items: Job[] }>('GET', '/api/downloads')).items,
  download: (id: string, action: string) => request('POST', `/api/downloads/${seg(id)}/${seg(action)}`),
  job: (id: string) => request<Job>('GET', `/api/jobs/${seg(id)}`),
  jobsPage: (filter: JobFilter = {}) => request<JobPage>('GET', '/api/jobs/page' + qs({ ...filter })),
  projectsPage: (filter: ProjectFilter = {}) => request<ProjectPage>('GET', '/api/projects/page' + qs({ ...filter })),
  jobLog: (id: string) => request<{ log: string }>('GET', `/api/jobs/${seg(id)}/log`),
  cancelJob: (id: string) => request<{ cancelled: boolean }>('POST', `/api/jobs/${seg(id)}/cancel`),

  pickFiles: () => request<{ paths: string[] | null }>('POST', '/api/pick-files'),
  reveal: (target: RevealTarget) =>
    request<{ ok: boolean }>('POST', '/api/reveal', typeof target === 'string' ? { target } : target),

  projects: () => request<Project[]>('GET', '/api/projects'),
  createProject: (p: NewProject) =>
    request<Project>('POST', '/api/projects', {
      name: p.name,
      description: p.description ?? '',
      kind: p.kind ?? '',
      parent: p.parent ?? '',
      template: p.template ?? '',
    }),
  project: (id: string) => request<Project>('GET', P(id)),
  /** The project with its version; with the version already held, a 304 (data null) when unchanged. */
  projectReply: (id: string, known?: string) => requestReply<Project>('GET', P(id), undefined, { ifNoneMatch: known }),
  saveProject: (id: string, fields: Partial<Project>, opts?: RequestOptions) =>
    request<Project>('PUT', P(id), fields, opts),

  media: (id: string, f: MediaFilter = {}) =>
    request(
      'GET',
      `${P(id)}/media` + qs({ folder: f.folder, kind: f.kind, q: f.q, offset: f.offset ?? 0, limit: f.limit ?? 60 }),
    ),
  upload: (id: string, folder: string, role: string, files: Iterable<File>) => {
    const form = new FormData();
    for (const f of files) form.append('files', f, f.name);
    return request('POST', `${P(id)}/upload` + qs({ folder, role }), form);
  },
  importPaths: (id: string, paths: string[], folder: string, role: string) =>
    request('POST', `${P(id)}/import`, { paths, folder, role }),
  tagMedia: (id: string, patch: MediaPatch) =>
    request('PATCH', `${P(id)}/media`, { path: patch.path, role: patch.role, note: patch.note, tags: patch.tags }),
  archive: (id: string, path: string) => request('POST', `${P(id)}/media/archive`, { path }),
  probe: (id: string, path: string) => request('GET', `${P(id)}/probe` + qs({ path })),

  saveShots: (id: string, shots: unknown[], opts?: RequestOptions) => request('PUT', `${P(id)}/shots`, shots, opts),
  // One item of the document at a time: nothing else of it is sent, so nothing else is overwritten.
  addShot: (id: string, shot: Shot) => request<Shot>('POST', `${P(id)}/shots`, shot),
  patchShot: (id: string, shotId: string, patch: Partial<Shot>) =>
    request<Shot>('PATCH', `${P(id)}/shots/${seg(shotId)}`, patch),
  addAudioClip: (id: string, clip: AudioClip) => request<AudioClip>('POST', `${P(id)}/montage/audio`, clip),
  generateShot: (id: string, shotId: string) => request<Job>('POST', `${P(id)}/shots/${seg(shotId)}/generate`),
  generateImage: (id: string, params: object) => request<Job>('POST', `${P(id)}/images`, params),
  generateAudio: (id: string, params: object) => request<Job>('POST', `${P(id)}/audio`, params),
  frames: (id: string, path: string, times: number[], folder: string) =>
    request<Job>('POST', `${P(id)}/frames`, { path, times, folder }),
  saveMontage: (id: string, montage: object, opts?: RequestOptions) =>
    request('PUT', `${P(id)}/montage`, montage, opts),
  render: (id: string, preview: boolean, lang = '') =>
    request<Job | Job[]>('POST', `${P(id)}/render`, { preview, lang }),
  subtitles: (id: string, lang: string) => request('GET', `${P(id)}/subtitles` + qs({ lang })),
  renderAll: (id: string, preview: boolean) => request<Job | Job[]>('POST', `${P(id)}/render`, { preview, all: true }),

  openLink: (url: string) => request<{ opened: boolean }>('POST', '/api/open-link', { url }),
  summary: (id: string) => request<Summary>('GET', `${P(id)}/summary`),
  summaryReply: (id: string, known?: string) =>
    requestReply<Summary>('GET', `${P(id)}/summary`, undefined, { ifNoneMatch: known }),
  share: (id: string, path: string) => request<Job>('POST', `${P(id)}/share`, { path }),
  backup: (id: string, target: string) => request<Job>('POST', `${P(id)}/backup`, { target }),
  knowledge: (id: string, q: string) => request('GET', `${P(id)}/knowledge` + qs({ q })),

  agent: (id: string, tail = 100) => request('GET', `${P(id)}/agent` + qs({ tail })),
  agentSend: (id: string, message: string) => request('POST', `${P(id)}/agent`, { message }),
  agentAction: (id: string, action: string, body?: object) =>
    request('POST', `${P(id)}/agent/${seg(action)}`, body ?? {}),

  backupConnect: (id: string) => request<Job>('POST', `/api/backups/${seg(id)}/connect`),
  backupProjects: (id: string) => request<{ projects: string[] }>('GET', `/api/backups/${seg(id)}/projects`),
  restore: (id: string, project: string) => request<Job>('POST', `/api/backups/${seg(id)}/restore`, { project }),
};

export type Api = typeof api;
