// Screens that change the project list say so, and the sidebar's espaces follow at once instead
// of at their next poll.
const listeners = new Set<() => void>();

export function announceProjectsChanged(): void {
  listeners.forEach((fn) => fn());
}

export function onProjectsChanged(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}
