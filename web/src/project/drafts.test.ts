import { describe, expect, it } from 'vitest';
import { DraftStore, draftTabs, saveDraft } from './drafts';
import { applyFresh } from './fresh';
import { ApiError } from '../http';
import { rebase, share } from './rebase';

const shot = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  prompt: '',
  selected: '',
  takes: [] as { path: string }[],
  ...extra,
});

describe('rebase: the draft laid on a newer server copy', () => {
  const base = [shot('s1'), shot('s2')];
  const take = { path: 'plans/t1.mp4' };
  const arrived = [shot('s1', { takes: [take], selected: take.path }), shot('s2')];
  it.each<[string, unknown, unknown, unknown, unknown]>([
    ['untouched draft follows the server', base, base, arrived, arrived],
    [
      'a prompt typed here keeps the take that arrived',
      base,
      [shot('s1'), shot('s2', { prompt: 'pan' })],
      arrived,
      [shot('s1', { takes: [take], selected: take.path }), shot('s2', { prompt: 'pan' })],
    ],
    [
      'a new shot appended here keeps the selection that arrived',
      base,
      [...base, shot('', { prompt: 'new' })],
      arrived,
      [...arrived, shot('', { prompt: 'new' })],
    ],
    [
      "a field touched on both sides is the draft's",
      { style: 'a', name: 'x' },
      { style: 'b', name: 'x' },
      { style: 'c', name: 'y' },
      { style: 'b', name: 'y' },
    ],
    ['a shot deleted here stays deleted', base, [shot('s2')], arrived, [shot('s2')]],
    [
      'a shot deleted elsewhere goes unless edited here',
      base,
      [shot('s1', { prompt: 'p' }), shot('s2')],
      [shot('s2')],
      [shot('s1', { prompt: 'p' }), shot('s2')],
    ],
    [
      'a shot added elsewhere keeps its place',
      base,
      [shot('s2'), shot('s1')],
      [shot('s1'), shot('s9'), shot('s2')],
      [shot('s2'), shot('s1'), shot('s9')],
    ],
    [
      'a list of plain values is replaced whole',
      { languages: ['fr'] },
      { languages: ['fr', 'en'] },
      { languages: ['es'] },
      { languages: ['fr', 'en'] },
    ],
  ])('%s', (_, b, d, f, want) => {
    expect(rebase(b, d, f)).toEqual(want);
  });

  it('keeps the identity of what did not change when a copy is reloaded', () => {
    const prev = { shots: [shot('s1'), shot('s2')], name: 'a' };
    const next = JSON.parse(JSON.stringify({ ...prev, shots: [shot('s1', { prompt: 'x' }), shot('s2')] }));
    const out = share(prev, next);
    expect(out).toEqual(next);
    expect(out.shots[1]).toBe(prev.shots[1]);
    expect(out.shots[0]).not.toBe(prev.shots[0]);
    expect(share(prev, JSON.parse(JSON.stringify(prev)))).toBe(prev);
  });
});

describe('draft store', () => {
  it('keeps a draft per project and tab until saved, and drops one edited back to the server', () => {
    const store = new DraftStore();
    store.edit('p1/bible', { style: '' }, (f) => ({ ...f, style: 'noir' }));
    store.edit('p2/shots', [1], (l) => [...l, 2]);
    expect([...draftTabs(store, 'p1')]).toEqual(['bible']);
    expect(store.view('p1/bible', { style: '' })).toEqual({ style: 'noir' });
    store.edit('p1/bible', { style: '' }, (f) => ({ ...f, style: '' }));
    expect(store.get('p1/bible')).toBeUndefined();
    expect(store.size).toBe(1);
  });

  it('applies two edits in a row to each other, not to the same old value', () => {
    const store = new DraftStore();
    const server = { a: 0, b: 0 };
    store.edit('k', server, (v) => ({ ...v, a: 1 }));
    store.edit('k', server, (v) => ({ ...v, b: 1 }));
    expect(store.view('k', server)).toEqual({ a: 1, b: 1 });
  });

  it('keeps what was typed while the save was on its way', async () => {
    const store = new DraftStore();
    const server = { style: '', negative: '' };
    store.edit('k', server, (v) => ({ ...v, style: 'noir' }));
    const saved = await saveDraft(store, 'k', async (d) => {
      store.edit('k', server, (v) => ({ ...v, negative: 'blur' }));
      return { ...(d.value as typeof server), updated: 1 } as typeof server;
    });
    expect(saved).toMatchObject({ style: 'noir' });
    expect(store.view('k', saved!)).toEqual({ style: 'noir', negative: 'blur', updated: 1 });
    await saveDraft(store, 'k', async (d) => d.value);
    expect(store.size).toBe(0);
  });
});

describe('an edit applied to a fresh copy', () => {
  it('is applied again to the newer copy after a 409, and gives up after the last try', async () => {
    const copies = [
      { v: 1, shots: ['a'] },
      { v: 2, shots: ['a', 'b'] },
    ];
    const sent: unknown[] = [];
    let loads = 0;
    const out = await applyFresh(
      async () => ({ value: copies[Math.min(loads, 1)], version: String(copies[Math.min(loads++, 1)].v) }),
      (p) => ({ ...p, shots: [...p.shots, 'mine'] }),
      async (p, version) => {
        sent.push([version, p.shots]);
        if (version === '1') throw new ApiError('PROJECT_CHANGED', 'changed', 409);
        return p.shots;
      },
    );
    expect(out).toEqual(['a', 'b', 'mine']);
    expect(sent).toEqual([
      ['1', ['a', 'mine']],
      ['2', ['a', 'b', 'mine']],
    ]);
    const always = () => Promise.reject(new ApiError('PROJECT_CHANGED', 'changed', 409));
    await expect(
      applyFresh(
        async () => ({ value: 0, version: 'x' }),
        (v) => v,
        always,
        3,
      ),
    ).rejects.toMatchObject({ status: 409 });
    await expect(
      applyFresh(
        async () => ({ value: 0, version: 'x' }),
        (v) => v,
        () => Promise.reject(new ApiError('NAME_INVALID', '', 400)),
      ),
    ).rejects.toMatchObject({ code: 'NAME_INVALID' });
  });
});
