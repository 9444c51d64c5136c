import { describe, expect, it } from 'vitest';
import { jobTexts, STORED_EN } from './stored';

const job = (over: object) => ({ type: 'render', title: '', detail: '', ...over });

describe('texts the studio stores in French', () => {
  it.each<[string, object, string, string]>([
    [
      'a render in one language',
      {
        title: 'Rendu final · EN · 6 s',
        titleKey: 'renderLang',
        titleArgs: { lang: 'EN', seconds: '6' },
        detail: 'Assemblage 6 / 6 s',
        detailKey: 'assembly',
        detailArgs: { detail: '6 / 6 s' },
      },
      'Final render · EN · 6 s',
      'Assembly 6 / 6 s',
    ],
    [
      'a shot at its last step',
      {
        type: 'video',
        title: 'Plan · Plan 1',
        titleKey: 'shot',
        titleArgs: { name: 'Plan 1' },
        detail: 'Étape 40/40',
        detailKey: 'step',
        detailArgs: { n: '40', total: '40' },
      },
      'Shot · Plan 1',
      'Step 40/40',
    ],
    [
      'an install names its component in English',
      {
        type: 'install',
        engine: 'wan-env',
        title: 'Installation · Moteur MLX (mlx-video)',
        titleKey: 'install',
        titleArgs: { name: 'Moteur MLX (mlx-video)' },
      },
      'Install · MLX engine (mlx-video)',
      '',
    ],
    [
      'a job stored before keys existed keeps its text',
      { title: 'Image · a.png', detail: 'ComfyUI · 3s' },
      'Image · a.png',
      'ComfyUI · 3s',
    ],
    [
      'a job waiting for memory',
      {
        title: 'Image · a.png',
        detail: 'En attente de mémoire : 18.0 Go libres, 24.0 Go nécessaires',
        detailKey: 'waitMemory',
        detailArgs: { free: '18.0', need: '24.0' },
      },
      'Image · a.png',
      'Waiting for memory: 18.0 GB free, 24.0 GB needed',
    ],
    ['an unknown key keeps the text', { title: 'Autre', titleKey: 'nouveau' }, 'Autre', ''],
  ])('%s', (_, over, title, detail) => {
    expect(jobTexts('en', job(over))).toEqual({ title, detail });
    const stored = job(over) as { title: string; detail: string };
    expect(jobTexts('fr', job(over))).toEqual({ title: stored.title, detail: stored.detail });
  });

  it('leaves no placeholder unfilled for the values the studio sends', () => {
    const sent: Record<string, string[]> = {
      'job.render': ['seconds'],
      'job.renderLang': ['lang', 'seconds'],
      'job.preview': ['seconds'],
      'job.previewLang': ['lang', 'seconds'],
      'detail.step': ['n', 'total'],
      'detail.segments': ['n', 'total'],
      'detail.assembly': ['detail'],
      'detail.receive': ['detail'],
      'detail.send': ['detail'],
      'detail.waitMemory': ['free', 'need'],
    };
    for (const [key, text] of Object.entries(STORED_EN)) {
      const wanted = [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
      const given =
        sent[key] ??
        (key.startsWith('job.') ? (/install|restore|connect|backup|shot/.test(key) ? ['name'] : ['file']) : []);
      expect(wanted, key).toEqual([...given].sort());
    }
  });
});
