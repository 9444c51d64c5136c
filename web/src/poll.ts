import { useEffect, useRef, useState } from 'preact/hooks';
import type { Reply } from './http';

/** Whether the page is shown, and a way to hear when that changes. */
export interface Visibility {
  hidden(): boolean;
  onChange(fn: () => void): () => void;
}

export const documentVisibility: Visibility = {
  hidden: () => typeof document !== 'undefined' && document.hidden,
  onChange(fn) {
    document.addEventListener('visibilitychange', fn);
    return () => document.removeEventListener('visibilitychange', fn);
  },
};

export interface PollerHooks<T> {
  load: () => Promise<T>;
  /** Milliseconds between calls; 0 loads once. */
  interval: number;
  onData: (data: T) => void;
  onError: (err: unknown) => void;
  visibility: Visibility;
}

/**
 * Calls load at once and then at every interval. A tick that falls while the page is hidden is
 * skipped (a hidden window sends nothing), and the missed call is made as soon as it is shown
 * again. Calls never overlap, and nothing is reported after stop.
 */
export function startPoller<T>(h: PollerHooks<T>): { reload: () => void; stop: () => void } {
  let stopped = false;
  let inFlight = false;
  let again = false;
  let missed = false;
  let timer: ReturnType<typeof setInterval> | undefined;

  const call = async () => {
    // A reload asked for during a call runs right after it, so its answer is never stale.
    if (inFlight) {
      again = true;
      return;
    }
    inFlight = true;
    try {
      const data = await h.load();
      if (!stopped) h.onData(data);
    } catch (err) {
      if (!stopped) h.onError(err);
    } finally {
      inFlight = false;
    }
    if (again && !stopped) {
      again = false;
      void call();
    }
  };
  const tick = () => {
    if (stopped) return;
    if (h.visibility.hidden()) {
      missed = true;
      return;
    }
    missed = false;
    // A tick during a slow call is dropped rather than queued: the interval brings the next one.
    if (!inFlight) void call();
  };
  const unlisten = h.visibility.onChange(() => {
    if (missed && !h.visibility.hidden()) tick();
  });

  tick();
  if (h.interval > 0) timer = setInterval(tick, h.interval);
  return {
    reload: () => {
      if (!stopped) void call();
    },
    stop: () => {
      stopped = true;
      if (timer !== undefined) clearInterval(timer);
      unlisten();
    },
  };
}

/**
 * A load asked again with the version of its last answer (If-None-Match): next() gives the new
 * data, or undefined when the server answered 304. A failed call keeps the version held.
 */
export function conditional<T>(
  load: (known?: string) => Promise<Reply<T>>,
  known = '',
): { next: () => Promise<T | undefined> } {
  return {
    next: async () => {
      const r = await load(known || undefined);
      if (r.status === 304) return undefined;
      known = r.etag;
      return r.data;
    },
  };
}

export interface Poll<T> {
  data: T | undefined;
  error: unknown;
  reload: () => void;
  setData: (d: T | undefined) => void;
}

/**
 * Server state for a screen: the last data and the last error are both kept, so a failed
 * request never blanks what was shown. A change of deps restarts the poller.
 */
export function usePoll<T>(load: () => Promise<T>, interval: number, deps: readonly unknown[]): Poll<T> {
  const [data, setData] = useState<T | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  const loader = useRef(load);
  loader.current = load;
  const control = useRef<{ reload: () => void } | null>(null);

  useEffect(() => {
    const p = startPoller<T>({
      load: () => loader.current(),
      interval,
      onData: (d) => {
        setData(() => d);
        setError(null);
      },
      onError: setError,
      visibility: documentVisibility,
    });
    control.current = p;
    return () => {
      p.stop();
      control.current = null;
    };
  }, [interval, ...deps]);

  // Both stay the same function across renders, so screens can list them as dependencies.
  const reload = useRef(() => control.current?.reload()).current;
  const set = useRef((d: T | undefined) => setData(() => d)).current;
  return { data, error, reload, setData: set };
}
