// Where the main area is. A project page is rebuilt whenever its id or requested tab changes.
export type Page = 'dashboard' | 'projects' | 'project' | 'jobs' | 'settings';

export interface Nav {
  page: Page;
  id?: string;
  tab?: string;
}

export type Overlay = 'about' | 'settings' | 'models';

export const PAGES: readonly Page[] = ['dashboard', 'projects', 'project', 'jobs', 'settings'];

export function isPage(v: string): v is Page {
  return (PAGES as readonly string[]).includes(v);
}

/** What the desktop shell's "studio:nav" payload asks for: an overlay, or a page to show. */
export function shellRequest(detail: unknown): { overlay: Overlay } | { nav: Nav } | null {
  if (typeof detail !== 'string' || detail === '') return null;
  if (detail === 'about' || detail === 'settings' || detail === 'models') return { overlay: detail };
  // A project page without an id has nothing to show; such a payload is ignored.
  if (!isPage(detail) || detail === 'project') return null;
  return { nav: { page: detail } };
}

export function sameNav(a: Nav, b: Nav): boolean {
  return a.page === b.page && a.id === b.id && a.tab === b.tab;
}
