import type { Summary } from './types';

/** Which project file stands for a card: its own poster, else the first child's that has one. */
export function posterOf(
  id: string,
  s: Pick<Summary, 'poster' | 'children'> | undefined,
): { project: string; path: string } | null {
  if (!s) return null;
  if (s.poster) return { project: id, path: s.poster };
  const child = s.children?.find((c) => c.poster);
  return child ? { project: child.id, path: child.poster } : null;
}
