// A director's edit kept apart from the document it was made on, so that it can be laid again on a
// newer copy of that document: what the director touched wins, everything else follows the server
// (a take that arrived, a clip the assistant added, a name changed elsewhere).

type Json = unknown;

const isRecord = (v: Json): v is Record<string, Json> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function same(a: Json, b: Json): boolean {
  if (a === b) return true;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!same(a[i], b[i])) return false;
    return true;
  }
  if (isRecord(a)) {
    if (!isRecord(b)) return false;
    const ka = Object.keys(a);
    if (ka.length !== Object.keys(b).length) return false;
    for (const k of ka) if (!same(a[k], b[k])) return false;
    return true;
  }
  return false;
}

/** The key of a list item that the server identifies: its id once given, else its path (takes). */
function keyOf(v: Json): string | undefined {
  if (!isRecord(v)) return undefined;
  if (typeof v.id === 'string') return v.id ? 'id:' + v.id : undefined;
  if (typeof v.path === 'string' && v.path) return 'path:' + v.path;
  return undefined;
}

const keyedList = (list: Json[]) => list.length > 0 && list.some((v) => keyOf(v) !== undefined) && list.every(isRecord);

function rebaseList(base: Json[], draft: Json[], fresh: Json[]): Json[] {
  const baseBy = new Map<string, Json>();
  for (const b of base) {
    const k = keyOf(b);
    if (k) baseBy.set(k, b);
  }
  const freshBy = new Map<string, Json>();
  for (const f of fresh) {
    const k = keyOf(f);
    if (k) freshBy.set(k, f);
  }
  const out: Json[] = [];
  const placed = new Set<string>();
  for (const d of draft) {
    const k = keyOf(d);
    if (!k || !baseBy.has(k)) {
      out.push(d);
      continue;
    } // made here: kept as it is
    placed.add(k);
    const b = baseBy.get(k);
    if (!freshBy.has(k)) {
      // Removed elsewhere meanwhile: gone unless the director changed it here.
      if (!same(b, d)) out.push(d);
      continue;
    }
    out.push(rebase(b, d, freshBy.get(k)));
  }
  // Items the server gained meanwhile are kept, after the one they followed there.
  let at = 0;
  for (const f of fresh) {
    const k = keyOf(f);
    if (!k) continue;
    if (placed.has(k)) {
      at = out.findIndex((o) => keyOf(o) === k) + 1;
      continue;
    }
    if (baseBy.has(k)) continue; // removed here
    out.splice(at, 0, f);
    at++;
  }
  return out;
}

/**
 * The draft (made from base) laid on fresh. Fields and list items the draft left as they were in
 * base take their fresh value; lists of identified items merge item by item (the draft's order,
 * new items of either side kept); any other touched value is the draft's.
 */
export function rebase<T>(base: T, draft: T, fresh: T): T {
  if (fresh === base) return draft; // nothing new on the server: the usual case, while typing
  if (draft === base || same(draft, base)) return fresh;
  if (same(fresh, base)) return draft;
  if (isRecord(base) && isRecord(draft) && isRecord(fresh)) {
    const out: Record<string, Json> = { ...fresh };
    for (const k of new Set([...Object.keys(draft), ...Object.keys(base)])) {
      if (!(k in draft)) {
        if (k in fresh && same(fresh[k], base[k])) delete out[k];
        continue;
      }
      out[k] = k in base && k in fresh ? rebase(base[k], draft[k], fresh[k]) : draft[k];
    }
    return out as T;
  }
  if (Array.isArray(base) && Array.isArray(draft) && Array.isArray(fresh) && (keyedList(base) || keyedList(fresh))) {
    return rebaseList(base, draft, fresh) as T;
  }
  return draft;
}

/**
 * next with every part that equals the same part of prev taken from prev, so that a reloaded
 * document keeps the identity of what did not change and only the changed rows draw again.
 */
export function share<T>(prev: T, next: T): T {
  if (prev === next) return prev;
  if (Array.isArray(prev) && Array.isArray(next)) {
    const byKey = new Map<string, Json>();
    for (const p of prev) {
      const k = keyOf(p);
      if (k) byKey.set(k, p);
    }
    let all = prev.length === next.length;
    const out = next.map((n, i) => {
      const k = keyOf(n);
      const p = k ? byKey.get(k) : prev[i];
      const v = p === undefined ? n : share(p, n);
      if (v !== prev[i]) all = false;
      return v;
    });
    return (all ? prev : out) as T;
  }
  if (isRecord(prev) && isRecord(next)) {
    let all = Object.keys(prev).length === Object.keys(next).length;
    const out: Record<string, Json> = {};
    for (const [k, v] of Object.entries(next)) {
      const s = k in prev ? share(prev[k], v) : v;
      if (s !== prev[k]) all = false;
      out[k] = s;
    }
    return (all ? prev : out) as T;
  }
  return same(prev, next) ? prev : next;
}
