// Project names by id for rows that only hold the id (jobs); read once, again when projects change.
import { useEffect, useState } from 'preact/hooks';
import { api } from './api';
import { onProjectsChanged } from './changes';

let names: Map<string, string> | null = null;
let loading: Promise<void> | null = null;
const listeners = new Set<() => void>();

function load(): Promise<void> {
  loading ??= api
    .projects()
    .then((list) => {
      names = new Map(list.map((p) => [p.id, p.name]));
      listeners.forEach((fn) => fn());
    })
    .catch(() => {})
    .finally(() => {
      loading = null;
    });
  return loading;
}
onProjectsChanged(() => void load());

/** The name of a project, or its id until the names are known. */
export function useProjectName(id: string | undefined): string {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!id) return;
    const fn = () => setTick((n) => n + 1);
    listeners.add(fn);
    if (!names || !names.has(id)) void load();
    return () => void listeners.delete(fn);
  }, [id]);
  return id ? (names?.get(id) ?? id) : '';
}
