import type { Job } from './types';

// The rules of the downloads panel, apart from its drawing.

const TITLE_PREFIX = 'Installation · ';

/** An attempt from this one on may be dismissed once it has failed. */
export const DISMISS_FROM_ATTEMPT = 5;

export function downloadName(job: Pick<Job, 'title'>): string {
  return job.title.startsWith(TITLE_PREFIX) ? job.title.slice(TITLE_PREFIX.length) : job.title;
}

export const isFailed = (job: Pick<Job, 'status'>) => job.status === 'failed' || job.status === 'interrupted';

export type DownloadState =
  | { kind: 'failed'; attempt: number }
  | { kind: 'paused' }
  | { kind: 'waiting' }
  | { kind: 'progress'; percent: number };

export function downloadState(job: Pick<Job, 'status' | 'progress' | 'attempt'>): DownloadState {
  if (isFailed(job)) return { kind: 'failed', attempt: job.attempt || 1 };
  if (job.status === 'paused') return { kind: 'paused' };
  if (!(job.progress >= 0)) return { kind: 'waiting' };
  return { kind: 'progress', percent: Math.floor(Math.min(1, job.progress) * 100) };
}

/** Width of the filled bar in percent: the progress rounded to a multiple of 5; null while waiting. */
export function barPercent(job: Pick<Job, 'progress'>): number | null {
  if (!(job.progress >= 0)) return null;
  const pct = Math.min(1, job.progress) * 100;
  return Math.min(100, Math.round(pct / 5) * 5);
}

export type DownloadAction = 'retry' | 'resume' | 'pause' | 'dismiss';

/** The buttons of a download after its log button, in order. */
export function downloadActions(job: Pick<Job, 'status' | 'attempt'>): DownloadAction[] {
  if (isFailed(job)) {
    return (job.attempt || 1) >= DISMISS_FROM_ATTEMPT ? ['retry', 'dismiss'] : ['retry'];
  }
  if (job.status === 'paused') return ['resume'];
  return ['pause'];
}
