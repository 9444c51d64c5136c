// An edit is a function of the document, applied to a fresh copy of it and sent with the version
// of that copy. When the document changed in between (a take landed, the assistant wrote), the
// server answers 409 and the same edit is applied again to the newer copy.
import { api } from '../api';
import { ApiError } from '../http';
import type { ProjectDoc } from './model';

export interface Versioned<T> {
  value: T;
  version: string;
}

/** A conflict answer: the document changed since the version the edit was made on. */
export const isConflict = (e: unknown) => e instanceof ApiError && (e.status === 409 || e.status === 412);

export const CONFLICT_TRIES = 4;

export async function applyFresh<T, R>(
  load: () => Promise<Versioned<T>>,
  change: (fresh: T) => T,
  send: (value: T, version: string) => Promise<R>,
  tries = CONFLICT_TRIES,
): Promise<R> {
  for (let i = 1; ; i++) {
    const fresh = await load();
    try {
      return await send(change(fresh.value), fresh.version);
    } catch (e) {
      if (!isConflict(e) || i >= tries) throw e;
    }
  }
}

export async function loadProject(id: string): Promise<Versioned<ProjectDoc>> {
  const r = await api.projectReply(id);
  return { value: r.data, version: r.etag };
}

type Shots = ProjectDoc['shots'];
type MontageDoc = ProjectDoc['montage'];

/** Changes the shot list as it is on the server now; the reply is the saved list. */
export const editShots = (id: string, change: (shots: Shots) => Shots) =>
  applyFresh(
    () => loadProject(id),
    (p) => ({ ...p, shots: change(p.shots ?? []) }),
    (p, version) => api.saveShots(id, p.shots, { ifMatch: version }) as Promise<Shots>,
  );

/** Changes the montage as it is on the server now; the reply is the saved montage. */
export const editMontage = (id: string, change: (m: MontageDoc) => MontageDoc) =>
  applyFresh(
    () => loadProject(id),
    (p) => ({ ...p, montage: change(p.montage) }),
    (p, version) => api.saveMontage(id, p.montage, { ifMatch: version }) as Promise<MontageDoc>,
  );
