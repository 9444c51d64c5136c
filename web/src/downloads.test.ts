import { describe, expect, it } from 'vitest';
import { barPercent, downloadActions, downloadName, downloadState } from './downloads';
import type { JobStatus } from './types';

describe('downloads panel rules', () => {
  it('names a download after its component, without the install prefix', () => {
    expect(downloadName({ title: 'Installation · ComfyUI' })).toBe('ComfyUI');
    expect(downloadName({ title: 'Installation ·ComfyUI' })).toBe('Installation ·ComfyUI');
    expect(downloadName({ title: 'Sauvegarde · Installation · x' })).toBe('Sauvegarde · Installation · x');
  });

  it.each<[string, JobStatus, number, number | undefined, ReturnType<typeof downloadState>]>([
    ['failed, first attempt without a number', 'failed', 0.4, undefined, { kind: 'failed', attempt: 1 }],
    ['interrupted at attempt 3', 'interrupted', 0.4, 3, { kind: 'failed', attempt: 3 }],
    ['paused', 'paused', 0.4, 2, { kind: 'paused' }],
    ['queued, no progress yet', 'queued', -1, 1, { kind: 'waiting' }],
    ['running without a known size', 'running', -1, 1, { kind: 'waiting' }],
    ['running at 0', 'running', 0, 1, { kind: 'progress', percent: 0 }],
    ['running, whole percent cut down', 'running', 0.679, 1, { kind: 'progress', percent: 67 }],
    ['done', 'running', 1, 1, { kind: 'progress', percent: 100 }],
  ])('state text: %s', (_, status, progress, attempt, want) => {
    expect(downloadState({ status, progress, attempt })).toEqual(want);
  });

  it.each<[number, number | null]>([
    [-1, null],
    [0, 0],
    [0.02, 0],
    [0.025, 5],
    [0.074, 5],
    [0.075, 10],
    [0.5, 50],
    [0.979, 100],
    [0.99, 100],
    [1.5, 100],
  ])('the bar of progress %f is %s %%', (progress, want) => {
    expect(barPercent({ progress })).toBe(want);
  });

  it.each<[JobStatus, number | undefined, string[]]>([
    ['running', 1, ['pause']],
    ['queued', 7, ['pause']],
    ['paused', 6, ['resume']],
    ['failed', undefined, ['retry']],
    ['failed', 4, ['retry']],
    ['failed', 5, ['retry', 'dismiss']],
    ['interrupted', 9, ['retry', 'dismiss']],
  ])('%s at attempt %s offers %j', (status, attempt, want) => {
    expect(downloadActions({ status, attempt })).toEqual(want);
  });
});
