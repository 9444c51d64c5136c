import { describe, expect, it } from 'vitest';
import { canCreate } from './components/CreateProjectDialog';
import { posterOf } from './posters';
import { installingIds } from './screens/Models';

describe('screen rules', () => {
  it.each([
    ['', false],
    ['a', false],
    [' a ', false],
    ['ab', true],
    ['  Lé  ', true],
    ['\t\n', false],
    ['é', true],
    ['a'.repeat(80), true],
    ['a'.repeat(81), false],
    ['é'.repeat(40), true],
    ['é'.repeat(41), false],
    [` ${'a'.repeat(80)} `, true],
  ])('the create button for the name %j is enabled: %s', (name, want) => {
    expect(canCreate(name)).toBe(want);
  });

  it('a card shows its own poster, else the first child poster, else none', () => {
    const child = (id: string, poster: string) => ({
      id,
      name: id,
      template: '',
      poster,
      exports: 0,
      shots: 0,
      languages: [],
    });
    expect(posterOf('p', { poster: 'plans/a.mp4' })).toEqual({ project: 'p', path: 'plans/a.mp4' });
    expect(
      posterOf('e', {
        poster: '',
        children: [child('c1', ''), child('c2', 'images-depart/x.png'), child('c3', 'y.png')],
      }),
    ).toEqual({ project: 'c2', path: 'images-depart/x.png' });
    expect(posterOf('e', { poster: '', children: [child('c1', '')] })).toBeNull();
    expect(posterOf('e', undefined)).toBeNull();
  });

  it('only queued and running install jobs make their component busy', () => {
    const ids = installingIds([
      { engine: 'comfyui', status: 'running' },
      { engine: 'uv', status: 'queued' },
      { engine: 'rclone', status: 'failed' },
    ]);
    expect([...ids].sort()).toEqual(['comfyui', 'uv']);
  });
});
