import { useEffect, useRef, useState } from 'preact/hooks';
import { JobItem } from '../components/JobItem';
import { waitJob } from '../jobs';
import type { Job } from '../types';

/**
 * The jobs a tab started, followed to their end where they were started: progress while they
 * run, the error text when they fail. onEnd runs once per job with its final state.
 */
export function useStartedJobs() {
  const [jobs, setJobs] = useState<Job[]>([]);
  const stop = useRef(new AbortController());
  useEffect(() => () => stop.current.abort(), []);
  const put = (j: Job) =>
    setJobs((cur) =>
      cur.some((x) => x.id === j.id) ? cur.map((x) => (x.id === j.id ? j : x)) : [j, ...cur].slice(0, 6),
    );
  const follow = async (job: Job | Job[] | undefined, onEnd?: (j: Job) => void) => {
    const list = job === undefined ? [] : Array.isArray(job) ? job : [job];
    await Promise.all(
      list.map(async (j) => {
        put(j);
        const end = await waitJob(j.id, { onState: put, signal: stop.current.signal });
        if (end) onEnd?.(end);
      }),
    );
  };
  const view = jobs.length ? (
    <div class="started-jobs">
      {jobs.map((j) => (
        <JobItem key={j.id} job={j} compact />
      ))}
    </div>
  ) : null;
  return { follow, view };
}
