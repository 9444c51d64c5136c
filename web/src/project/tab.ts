// What every tab of the project page receives, apart from the page itself so that the tabs and the
// page do not import each other.
import type { Nav } from '../nav';
import type { Job, Summary } from '../types';
import type { ProjectDoc, Tab } from './model';

export interface TabProps {
  project: ProjectDoc;
  parent: ProjectDoc | null;
  summary: Summary | null;
  reload: () => Promise<void>;
  setProject: (p: ProjectDoc) => void;
  setTab: (t: Tab) => void;
  navigate: (n: Nav) => void;
  openCreate: () => void;
}

/** The render reply is one job or, for every language, a list of them. */
export const jobsOf = (r: Job | Job[] | undefined): Job[] => (r === undefined ? [] : Array.isArray(r) ? r : [r]);
