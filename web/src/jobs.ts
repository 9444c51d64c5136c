import { api } from './api';
import type { Job } from './types';

export const JOB_WAIT_INTERVAL = 1500;

export interface WaitOptions {
  get?: (id: string) => Promise<Job>;
  onState?: (job: Job) => void;
  signal?: AbortSignal;
  interval?: number;
  sleep?: (ms: number) => Promise<void>;
}

const sleepFor = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export function isActive(job: Pick<Job, 'status'>): boolean {
  return job.status === 'queued' || job.status === 'running';
}

/** Colour family of a job's status tag. */
export function statusTone(status: string): 'success' | 'error' | 'accent' | 'neutral' | 'warning' {
  switch (status) {
    case 'done':
      return 'success';
    case 'failed':
      return 'error';
    case 'running':
      return 'accent';
    case 'queued':
      return 'neutral';
    default:
      return 'warning';
  }
}

/**
 * Follows a job to its end and returns it. A failed read counts as no news: a restart of the
 * server or a brief network fault must not end the wait. Aborting the signal ends the wait with
 * undefined.
 */
export async function waitJob(id: string, opts: WaitOptions = {}): Promise<Job | undefined> {
  const get = opts.get ?? api.job;
  const sleep = opts.sleep ?? sleepFor;
  const interval = opts.interval ?? JOB_WAIT_INTERVAL;
  for (;;) {
    if (opts.signal?.aborted) return undefined;
    try {
      const job = await get(id);
      opts.onState?.(job);
      if (!isActive(job)) return job;
    } catch {
      /* no news */
    }
    await sleep(interval);
  }
}
