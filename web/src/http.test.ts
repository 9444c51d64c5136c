import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from './api';
import { ApiError, downloadUrl, fileUrl, qs, request, thumbUrl, waveUrl } from './http';
import type { Settings } from './types';

interface Seen {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

let seen: Seen[] = [];
let reply: () => Response = () => new Response('{}', { status: 200 });

beforeEach(() => {
  seen = [];
  reply = () => new Response('{}', { status: 200 });
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    seen.push({
      method: init.method ?? 'GET',
      url,
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body,
    });
    return reply();
  });
});
afterEach(() => vi.unstubAllGlobals());

const json = (s: Seen) => (typeof s.body === 'string' ? JSON.parse(s.body) : s.body);

describe('request', () => {
  it('sends X-Studio on every method but GET', async () => {
    for (const m of ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'] as const) await request(m, '/api/x');
    expect(seen.map((s) => [s.method, s.headers['X-Studio']])).toEqual([
      ['GET', undefined],
      ['POST', '1'],
      ['PUT', '1'],
      ['PATCH', '1'],
      ['DELETE', '1'],
    ]);
  });

  it('serialises a body as JSON and passes form data through unchanged', async () => {
    await request('PUT', '/api/settings', { language: 'en' });
    const form = new FormData();
    form.append('files', new Blob(['abc']), 'a.txt');
    await request('POST', '/api/projects/p/upload', form);
    expect(seen[0].headers['Content-Type']).toBe('application/json');
    expect(seen[0].body).toBe('{"language":"en"}');
    expect(seen[1].body).toBe(form);
    expect(seen[1].headers['Content-Type']).toBeUndefined();
  });

  it('parses JSON replies and gives null for an empty one', async () => {
    reply = () => new Response('{"a":[1]}', { status: 200 });
    expect(await request('GET', '/x')).toEqual({ a: [1] });
    reply = () => new Response('', { status: 200 });
    expect(await request('GET', '/x')).toBeNull();
  });

  it.each<[string, number, string, Partial<ApiError>]>([
    [
      'error object',
      404,
      '{"error":{"code":"PROJECT_NOT_FOUND","message":"PROJECT_NOT_FOUND"}}',
      { code: 'PROJECT_NOT_FOUND', message: 'PROJECT_NOT_FOUND', status: 404 },
    ],
    [
      'error object with detail',
      400,
      '{"error":{"code":"API_KEY_MISSING","message":"API_KEY_MISSING:openai"}}',
      { code: 'API_KEY_MISSING', message: 'API_KEY_MISSING:openai', status: 400 },
    ],
    [
      'plain text reply',
      413,
      'request entity too large',
      { code: 'HTTP_413', message: 'request entity too large', status: 413 },
    ],
    [
      'guard reply',
      403,
      'missing X-Studio header',
      { code: 'HTTP_403', message: 'missing X-Studio header', status: 403 },
    ],
    ['JSON without error object', 500, '{"oops":1}', { code: 'HTTP_500', message: '{"oops":1}', status: 500 }],
    ['empty reply', 502, '', { code: 'HTTP_502', message: '', status: 502 }],
  ])('throws the error value for a %s', async (_n, status, body, want) => {
    reply = () => new Response(body, { status });
    const err = (await request('GET', '/x').catch((e: unknown) => e)) as ApiError;
    expect(err).toBeInstanceOf(ApiError);
    expect({ code: err.code, message: err.message, status: err.status }).toEqual(want);
  });

  it('names the route of a success reply that is not JSON, without echoing the page', async () => {
    reply = () => new Response('<!doctype html><html lang="fr">', { status: 200 });
    const err = await request('GET', '/api/system?x=1').catch((e: unknown) => e);
    expect(err).toMatchObject({
      code: 'BAD_REPLY',
      status: 200,
      message: 'BAD_REPLY: GET /api/system did not answer with JSON',
    });
  });

  it('turns a network failure into an error value', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    const err = await request('GET', '/x').catch((e) => e);
    expect(err).toMatchObject({ code: '', message: 'Failed to fetch', status: 0 });
  });
});

describe('query strings and media URLs', () => {
  it.each<[Record<string, unknown>, string]>([
    [{}, ''],
    [{ a: undefined, b: '', c: false, d: null }, ''],
    [{ status: 'active', limit: 1 }, '?status=active&limit=1'],
    [{ offset: 0 }, '?offset=0'],
    [{ top: true, q: 'été & co/2' }, '?top=1&q=%C3%A9t%C3%A9%20%26%20co%2F2'],
    [{ top: false, kind: 'espace' }, '?kind=espace'],
  ])('%j gives %s', (q, want) => {
    expect(qs(q as Record<string, string>)).toBe(want);
  });

  it('encodes ids and paths', () => {
    expect(fileUrl('a b', 'plans/s1 #1.mp4')).toBe('/api/projects/a%20b/file?path=plans%2Fs1%20%231.mp4');
    expect(downloadUrl('p', 'exports/fr/film.mp4')).toBe(
      '/api/projects/p/file?path=exports%2Ffr%2Ffilm.mp4&download=1',
    );
    expect(thumbUrl('p', 'x&y.png')).toBe('/api/projects/p/thumb?path=x%26y.png');
    expect(waveUrl('p', 'audio/voix/v.mp3')).toBe('/api/projects/p/wave?path=audio%2Fvoix%2Fv.mp3');
  });
});

describe('operations', () => {
  const file = new File(['x'], 'a.png');
  // [call, method, URL, JSON body or undefined]
  const cases: [string, () => Promise<unknown>, string, string, unknown][] = [
    ['system', () => api.system(), 'GET', '/api/system', undefined],
    ['services', () => api.services(), 'GET', '/api/services', undefined],
    ['service', () => api.service('comfyui', 'start'), 'POST', '/api/services/comfyui/start', undefined],
    ['components', () => api.components(), 'GET', '/api/components', undefined],
    ['install', () => api.install('wan5b'), 'POST', '/api/components/wan5b/install', undefined],
    ['settings', () => api.settings(), 'GET', '/api/settings', undefined],
    [
      'saveSettings',
      () => api.saveSettings({ language: 'en' } as Settings),
      'PUT',
      '/api/settings',
      { language: 'en' },
    ],
    ['setSecret', () => api.setSecret('openai', 'sk'), 'PUT', '/api/secrets/openai', { value: 'sk' }],
    ['jobs', () => api.jobs(), 'GET', '/api/jobs?limit=50', undefined],
    ['jobs of a project', () => api.jobs('p1', 10), 'GET', '/api/jobs?limit=10&project=p1', undefined],
    ['download', () => api.download('j1', 'pause'), 'POST', '/api/downloads/j1/pause', undefined],
    ['job', () => api.job('j1'), 'GET', '/api/jobs/j1', undefined],
    [
      'jobsPage',
      () => api.jobsPage({ status: 'active', limit: 1 }),
      'GET',
      '/api/jobs/page?status=active&limit=1',
      undefined,
    ],
    [
      'projectsPage',
      () => api.projectsPage({ top: true, q: '', offset: 0, limit: 24 }),
      'GET',
      '/api/projects/page?top=1&offset=0&limit=24',
      undefined,
    ],
    ['jobLog', () => api.jobLog('j1'), 'GET', '/api/jobs/j1/log', undefined],
    ['cancelJob', () => api.cancelJob('j1'), 'POST', '/api/jobs/j1/cancel', undefined],
    ['pickFiles', () => api.pickFiles(), 'POST', '/api/pick-files', undefined],
    ['reveal target', () => api.reveal('models'), 'POST', '/api/reveal', { target: 'models' }],
    ['reveal project', () => api.reveal({ project: 'p1' }), 'POST', '/api/reveal', { project: 'p1' }],
    ['projects', () => api.projects(), 'GET', '/api/projects', undefined],
    [
      'createProject',
      () => api.createProject({ name: 'N', kind: 'espace' }),
      'POST',
      '/api/projects',
      { name: 'N', description: '', kind: 'espace', parent: '', template: '' },
    ],
    ['project', () => api.project('p/1'), 'GET', '/api/projects/p%2F1', undefined],
    ['saveProject', () => api.saveProject('p1', { name: 'M' }), 'PUT', '/api/projects/p1', { name: 'M' }],
    ['media', () => api.media('p1'), 'GET', '/api/projects/p1/media?offset=0&limit=60', undefined],
    [
      'media filtered',
      () => api.media('p1', { folder: 'plans', kind: 'video', q: 'a', offset: 60, limit: 30 }),
      'GET',
      '/api/projects/p1/media?folder=plans&kind=video&q=a&offset=60&limit=30',
      undefined,
    ],
    [
      'importPaths',
      () => api.importPaths('p1', ['/a'], 'plans', 'modele'),
      'POST',
      '/api/projects/p1/import',
      { paths: ['/a'], folder: 'plans', role: 'modele' },
    ],
    [
      'tagMedia',
      () => api.tagMedia('p1', { path: 'a', role: 'inspiration', note: 'n', tags: ['t'] }),
      'PATCH',
      '/api/projects/p1/media',
      { path: 'a', role: 'inspiration', note: 'n', tags: ['t'] },
    ],
    ['archive', () => api.archive('p1', 'a.png'), 'POST', '/api/projects/p1/media/archive', { path: 'a.png' }],
    ['probe', () => api.probe('p1', 'a b.mp4'), 'GET', '/api/projects/p1/probe?path=a%20b.mp4', undefined],
    ['saveShots', () => api.saveShots('p1', [{ id: 's1' }]), 'PUT', '/api/projects/p1/shots', [{ id: 's1' }]],
    ['generateShot', () => api.generateShot('p1', 's1'), 'POST', '/api/projects/p1/shots/s1/generate', undefined],
    [
      'generateImage',
      () => api.generateImage('p1', { prompt: 'x' }),
      'POST',
      '/api/projects/p1/images',
      { prompt: 'x' },
    ],
    [
      'generateAudio',
      () => api.generateAudio('p1', { kind: 'music' }),
      'POST',
      '/api/projects/p1/audio',
      { kind: 'music' },
    ],
    [
      'frames',
      () => api.frames('p1', 'v.mp4', [1, 2.5], 'images-depart'),
      'POST',
      '/api/projects/p1/frames',
      { path: 'v.mp4', times: [1, 2.5], folder: 'images-depart' },
    ],
    ['saveMontage', () => api.saveMontage('p1', { clips: [] }), 'PUT', '/api/projects/p1/montage', { clips: [] }],
    ['render', () => api.render('p1', true), 'POST', '/api/projects/p1/render', { preview: true, lang: '' }],
    [
      'render in a language',
      () => api.render('p1', false, 'en'),
      'POST',
      '/api/projects/p1/render',
      { preview: false, lang: 'en' },
    ],
    ['renderAll', () => api.renderAll('p1', false), 'POST', '/api/projects/p1/render', { preview: false, all: true }],
    ['openLink', () => api.openLink('https://orvalis.app'), 'POST', '/api/open-link', { url: 'https://orvalis.app' }],
    ['summary', () => api.summary('p1'), 'GET', '/api/projects/p1/summary', undefined],
    ['share', () => api.share('p1', 'exports/f.mp4'), 'POST', '/api/projects/p1/share', { path: 'exports/f.mp4' }],
    ['backup', () => api.backup('p1', 'b1'), 'POST', '/api/projects/p1/backup', { target: 'b1' }],
    ['knowledge', () => api.knowledge('p1', 'prix'), 'GET', '/api/projects/p1/knowledge?q=prix', undefined],
    ['agent', () => api.agent('p1'), 'GET', '/api/projects/p1/agent?tail=100', undefined],
    ['agentSend', () => api.agentSend('p1', 'bonjour'), 'POST', '/api/projects/p1/agent', { message: 'bonjour' }],
    ['agentAction', () => api.agentAction('p1', 'stop'), 'POST', '/api/projects/p1/agent/stop', {}],
    [
      'agentAction with body',
      () => api.agentAction('p1', 'approve', { id: 'ap1' }),
      'POST',
      '/api/projects/p1/agent/approve',
      { id: 'ap1' },
    ],
    ['backupConnect', () => api.backupConnect('b1'), 'POST', '/api/backups/b1/connect', undefined],
    ['backupProjects', () => api.backupProjects('b1'), 'GET', '/api/backups/b1/projects', undefined],
    ['restore', () => api.restore('b1', 'film'), 'POST', '/api/backups/b1/restore', { project: 'film' }],
  ];

  it.each(cases)('%s', async (_name, call, method, url, body) => {
    await call();
    expect(seen).toHaveLength(1);
    expect([seen[0].method, seen[0].url]).toEqual([method, url]);
    expect(seen[0].body === undefined ? undefined : json(seen[0])).toEqual(body);
  });

  it('downloads keeps the items of the reply', async () => {
    reply = () => new Response('{"items":[{"id":"j1"}]}', { status: 200 });
    expect(await api.downloads()).toEqual([{ id: 'j1' }]);
    expect(seen[0].url).toBe('/api/downloads');
  });

  it('upload sends every file as a part named "files"', async () => {
    await api.upload('p1', 'references/styles', 'inspiration', [file, new File(['y'], 'b.jpg')]);
    expect(seen[0].url).toBe('/api/projects/p1/upload?folder=references%2Fstyles&role=inspiration');
    const form = seen[0].body as FormData;
    expect(form.getAll('files').map((f) => (f as File).name)).toEqual(['a.png', 'b.jpg']);
  });
});
