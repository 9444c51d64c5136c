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

const PAGE_PATHS: Record<Exclude<Page, 'project'>, string> = {
  dashboard: '/',
  projects: '/projects',
  jobs: '/jobs',
  settings: '/settings',
};

/** The address of a place: "/", "/projects", "/jobs", "/settings", "/projects/{id}[/{tab}]". */
export function navPath(nav: Nav): string {
  if (nav.page === 'project') {
    if (!nav.id) return PAGE_PATHS.projects;
    return `/projects/${encodeURIComponent(nav.id)}` + (nav.tab ? `/${encodeURIComponent(nav.tab)}` : '');
  }
  return PAGE_PATHS[nav.page];
}

/** The place an address names; an address the studio does not know is the dashboard. */
export function navOfPath(path: string): Nav {
  const parts = path
    .split('/')
    .filter(Boolean)
    .map((p) => {
      try {
        return decodeURIComponent(p);
      } catch {
        return '';
      }
    });
  if (parts.length === 0) return { page: 'dashboard' };
  const [head, id, tab, ...rest] = parts;
  if (head === 'projects' && rest.length === 0) {
    if (!id) return { page: 'projects' }; // an id that does not decode names no project
    return tab ? { page: 'project', id, tab } : { page: 'project', id };
  }
  if (parts.length === 1 && isPage(head) && head !== 'project' && head !== 'dashboard') return { page: head };
  return { page: 'dashboard' };
}
