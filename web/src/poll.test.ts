import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startPoller, type Visibility } from './poll';

class FakeVisibility implements Visibility {
  isHidden = false;
  private fns = new Set<() => void>();
  hidden() {
    return this.isHidden;
  }
  onChange(fn: () => void) {
    this.fns.add(fn);
    return () => void this.fns.delete(fn);
  }
  set(hidden: boolean) {
    this.isHidden = hidden;
    this.fns.forEach((f) => f());
  }
  get listeners() {
    return this.fns.size;
  }
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup(interval: number, load?: () => Promise<number>) {
  const vis = new FakeVisibility();
  let n = 0;
  const calls = { count: 0 };
  const data: number[] = [];
  const errors: unknown[] = [];
  const p = startPoller<number>({
    load:
      load ??
      (async () => {
        calls.count++;
        return ++n;
      }),
    interval,
    onData: (d) => data.push(d),
    onError: (e) => errors.push(e),
    visibility: vis,
  });
  return { vis, calls, data, errors, p };
}

describe('poller', () => {
  it('loads at once, then at every interval, until stopped', async () => {
    const s = setup(3000);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.data).toEqual([1]);
    await vi.advanceTimersByTimeAsync(9000);
    expect(s.data).toEqual([1, 2, 3, 4]);
    s.p.stop();
    await vi.advanceTimersByTimeAsync(9000);
    expect(s.data).toEqual([1, 2, 3, 4]);
    expect(s.vis.listeners).toBe(0);
  });

  it('loads once with an interval of 0', async () => {
    const s = setup(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.calls.count).toBe(1);
  });

  it('makes no call while hidden and catches up once shown', async () => {
    const s = setup(2000);
    await vi.advanceTimersByTimeAsync(0);
    s.vis.set(true);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(s.calls.count).toBe(1);
    s.vis.set(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.calls.count).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.calls.count).toBe(3);
  });

  it('starting hidden sends nothing until shown', async () => {
    const vis = new FakeVisibility();
    vis.isHidden = true;
    const load = vi.fn(async () => 1);
    startPoller({ load, interval: 1000, onData: () => {}, onError: () => {}, visibility: vis });
    await vi.advanceTimersByTimeAsync(5000);
    expect(load).not.toHaveBeenCalled();
    vis.set(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('reports errors without losing later data', async () => {
    let i = 0;
    const s = setup(1000, async () => {
      i++;
      if (i === 2) throw new Error('down');
      return i;
    });
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.data).toEqual([1, 3]);
    expect(s.errors).toHaveLength(1);
  });

  it('never overlaps calls, and a reload during a call runs right after it', async () => {
    let running = 0;
    let maxRunning = 0;
    let calls = 0;
    const s = setup(1000, async () => {
      calls++;
      running++;
      maxRunning = Math.max(maxRunning, running);
      await new Promise((r) => setTimeout(r, 2500));
      running--;
      return calls;
    });
    await vi.advanceTimersByTimeAsync(100);
    s.p.reload();
    await vi.advanceTimersByTimeAsync(2500);
    expect(calls).toBe(2); // the first call, then the reload straight after it
    await vi.advanceTimersByTimeAsync(10_000);
    expect(maxRunning).toBe(1);
  });

  it('reports nothing that arrives after stop', async () => {
    let resolve: (v: number) => void = () => {};
    const s = setup(1000, () => new Promise<number>((r) => (resolve = r)));
    s.p.stop();
    resolve(7);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.data).toEqual([]);
  });
});
