import { describe, expect, it } from 'vitest';
import { waitJob } from './jobs';
import type { Job, JobStatus } from './types';

const job = (status: JobStatus): Job => ({
  id: 'j1',
  lane: 'net',
  type: 'install',
  title: 't',
  cloud: false,
  status,
  progress: -1,
  detail: '',
  outputs: [],
  created: '',
  started: '',
  ended: '',
});

describe('waitJob', () => {
  it('follows the job every interval, through failed reads, until it ends', async () => {
    const replies: (JobStatus | 'fail')[] = ['queued', 'fail', 'running', 'running', 'failed'];
    const sleeps: number[] = [];
    const states: JobStatus[] = [];
    const end = await waitJob('j1', {
      get: async (id) => {
        expect(id).toBe('j1');
        const r = replies.shift()!;
        if (r === 'fail') throw new Error('network');
        return job(r);
      },
      onState: (j) => states.push(j.status),
      sleep: async (ms) => void sleeps.push(ms),
    });
    expect(end?.status).toBe('failed');
    expect(states).toEqual(['queued', 'running', 'running', 'failed']);
    expect(sleeps).toEqual([1500, 1500, 1500, 1500]);
  });

  it.each<JobStatus>(['done', 'cancelled', 'paused', 'interrupted'])(
    'returns at once for a job already %s',
    async (s) => {
      const end = await waitJob('j1', {
        get: async () => job(s),
        sleep: async () => {
          throw new Error('slept');
        },
      });
      expect(end?.status).toBe(s);
    },
  );

  it('stops when aborted', async () => {
    const ctl = new AbortController();
    let reads = 0;
    const end = await waitJob('j1', {
      get: async () => {
        reads++;
        return job('running');
      },
      sleep: async () => ctl.abort(),
      signal: ctl.signal,
    });
    expect(end).toBeUndefined();
    expect(reads).toBe(1);
  });
});
