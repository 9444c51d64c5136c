import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from './api';
import { conditional } from './poll';

// A summary endpoint as the server answers it: an ETag on every 200, and a 304 with no body
// when If-None-Match names the current version.
let current = { tag: '"summary-1"', body: { shots: 3 } as unknown };
let failNext = false;
let asked: (string | undefined)[] = [];

beforeEach(() => {
  current = { tag: '"summary-1"', body: { shots: 3 } };
  failNext = false;
  asked = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    expect(url).toBe('/api/projects/film/summary');
    const known = (init.headers as Record<string, string>)['If-None-Match'];
    asked.push(known);
    if (failNext) {
      failNext = false;
      return new Response(JSON.stringify({ error: 'boom', code: 'INTERNAL' }), {
        status: 500,
        headers: { 'Content-Type': 'application/json' },
      });
    }
    if (known === current.tag) return new Response(null, { status: 304, headers: { ETag: current.tag } });
    return new Response(JSON.stringify(current.body), {
      status: 200,
      headers: { 'Content-Type': 'application/json', ETag: current.tag },
    });
  });
});
afterEach(() => vi.unstubAllGlobals());

describe('conditional summary', () => {
  it('asks with the version it holds: unchanged is undefined, a change is the new data', async () => {
    const s = conditional((known) => api.summaryReply('film', known));
    expect(await s.next()).toEqual({ shots: 3 });
    expect(await s.next()).toBeUndefined();
    current = { tag: '"summary-2"', body: { shots: 4 } };
    expect(await s.next()).toEqual({ shots: 4 });
    expect(await s.next()).toBeUndefined();
    expect(asked).toEqual([undefined, '"summary-1"', '"summary-1"', '"summary-2"']);
  });

  it('starts from a version already known, and keeps it through a failed call', async () => {
    const s = conditional((known) => api.summaryReply('film', known), '"summary-1"');
    expect(await s.next()).toBeUndefined();
    failNext = true;
    await expect(s.next()).rejects.toMatchObject({ status: 500 });
    expect(await s.next()).toBeUndefined();
    expect(asked).toEqual(['"summary-1"', '"summary-1"', '"summary-1"']);
  });
});
