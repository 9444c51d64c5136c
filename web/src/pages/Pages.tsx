import { useEffect } from 'preact/hooks';
import { api } from '../api';
import { useI18n } from '../i18n/context';
import type { ApiError } from '../http';
import type { Nav } from '../nav';
import { notifyError } from '../notify';
import { errorText } from '../errors';
import { usePoll } from '../poll';

// The screens themselves come later; until then each page shows its title and nothing more.

function Titled({ title, page }: { title: string; page: string }) {
  return (
    <section class="page" data-page={page}>
      <header class="page-head">
        <h1>{title}</h1>
      </header>
    </section>
  );
}

function ProjectPage({ id, tab, navigate }: { id: string; tab?: string; navigate: (n: Nav) => void }) {
  const { t } = useI18n();
  const project = usePoll(() => api.project(id), 0, [id]);
  const err = project.error as ApiError | null;
  useEffect(() => {
    if (!err) return;
    if (err.code === 'PROJECT_NOT_FOUND') {
      notifyError(t('project.gone'));
      navigate({ page: 'projects' });
    } else {
      notifyError(errorText(err, t));
    }
  }, [err]);
  return (
    <section class="page" data-page="project" data-project={id} data-tab={tab}>
      <header class="page-head">
        <h1>{project.data?.name ?? '\u00a0'}</h1>
      </header>
    </section>
  );
}

export function MainPage({ nav, navigate }: { nav: Nav; navigate: (n: Nav) => void }) {
  const { t } = useI18n();
  switch (nav.page) {
    case 'dashboard':
      return <Titled page="dashboard" title={t('nav.dashboard')} />;
    case 'projects':
      return <Titled page="projects" title={t('projects.title')} />;
    case 'jobs':
      return <Titled page="jobs" title={t('jobs.title')} />;
    case 'settings':
      return <Titled page="settings" title={t('nav.settings')} />;
    case 'project':
      return nav.id ? <ProjectPage id={nav.id} tab={nav.tab} navigate={navigate} /> : <Titled page="projects" title={t('projects.title')} />;
  }
}
