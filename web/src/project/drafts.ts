// What the director changed and has not saved yet, per project and tab. The store outlives the
// tabs and pages that show it, so a tab switch or a visit to another page loses nothing; only a
// save or a discard ends a draft.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { rebase, same } from './rebase';

/** An edited value and the server value it was last laid on. */
export interface Draft<T> {
  base: T;
  value: T;
}

export class DraftStore {
  private readonly map = new Map<string, Draft<unknown>>();
  private readonly listeners = new Set<() => void>();

  get<T>(key: string): Draft<T> | undefined {
    return this.map.get(key) as Draft<T> | undefined;
  }
  put<T>(key: string, d: Draft<T>): void {
    this.map.set(key, d);
    this.changed();
  }
  drop(key: string): void {
    if (this.map.delete(key)) this.changed();
  }
  keys(): string[] {
    return [...this.map.keys()];
  }
  get size(): number {
    return this.map.size;
  }
  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => void this.listeners.delete(fn);
  }
  private changed() {
    this.listeners.forEach((fn) => fn());
  }

  /** What to show: the draft laid on the latest server value, or that value when nothing is edited. */
  view<T>(key: string, server: T): T {
    const d = this.get<T>(key);
    return d ? rebase(d.base, d.value, server) : server;
  }

  /** Applies change to what is shown now; a change back to the server value ends the draft. */
  edit<T>(key: string, server: T, change: (cur: T) => T): void {
    const next = change(this.view(key, server));
    if (same(next, server)) this.drop(key);
    else this.put(key, { base: server, value: next });
  }
}

export const drafts = new DraftStore();

export const draftKey = (project: string, tab: string) => `${project}/${tab}`;

/** The tabs of one project that hold a draft. */
export function draftTabs(store: DraftStore, project: string): Set<string> {
  const prefix = project + '/';
  return new Set(
    store
      .keys()
      .filter((k) => k.startsWith(prefix))
      .map((k) => k.slice(prefix.length)),
  );
}

/** Re-renders on every change of the store. */
export function useDrafts(store: DraftStore = drafts): DraftStore {
  const [, setTick] = useState(0);
  useEffect(() => store.subscribe(() => setTick((n) => n + 1)), [store]);
  return store;
}

/**
 * Saves the draft under key with send (which gets the draft and answers the saved value). Edits
 * made while the save was on its way stay as a draft on top of what was saved.
 */
export async function saveDraft<T>(
  store: DraftStore,
  key: string,
  send: (d: Draft<T>) => Promise<T>,
): Promise<T | undefined> {
  const sent = store.get<T>(key);
  if (!sent) return undefined;
  const saved = await send(sent);
  const now = store.get<T>(key);
  if (now === sent) store.drop(key);
  else if (now) {
    const value = rebase(now.base, now.value, saved);
    if (same(value, saved)) store.drop(key);
    else store.put(key, { base: saved, value });
  }
  return saved;
}

export interface ServerDraft<T> {
  /** The server value until edited, then the draft laid on the latest server value. */
  value: T;
  dirty: boolean;
  edit: (change: (cur: T) => T) => void;
  /** The draft as it stands, for a save; undefined when nothing is edited. */
  current: () => Draft<T> | undefined;
  /** Sends the draft (see saveDraft); undefined when there was nothing to save. */
  save: (send: (d: Draft<T>) => Promise<T>) => Promise<T | undefined>;
  discard: () => void;
}

/**
 * A value that follows the server until the director edits it; the edit is then kept under key
 * until saved or discarded, and keeps following what the server changes beside it.
 */
export function useServerDraft<T>(key: string, server: T, store: DraftStore = drafts): ServerDraft<T> {
  const [entry, setEntry] = useState(() => store.get<T>(key));
  useEffect(() => {
    setEntry(store.get<T>(key));
    return store.subscribe(() => setEntry(store.get<T>(key)));
  }, [key, store]);
  const serverRef = useRef(server);
  serverRef.current = server;
  const value = useMemo(() => (entry ? rebase(entry.base, entry.value, server) : server), [entry, server]);
  // The same functions across renders, so rows that receive them can skip drawing again.
  const ops = useMemo(
    () => ({
      edit: (change: (cur: T) => T) => store.edit(key, serverRef.current, change),
      current: () => store.get<T>(key),
      save: (send: (d: Draft<T>) => Promise<T>) => saveDraft(store, key, send),
      discard: () => store.drop(key),
    }),
    [key, store],
  );
  return { value, dirty: entry !== undefined, ...ops };
}
