import { useEffect } from 'preact/hooks';
import { api } from '../api';
import { useI18n } from '../i18n/context';
import type { ApiError } from '../http';
import type { Nav } from '../nav';
import { notifyError } from '../notify';
import { errorText } from '../errors';
import { usePoll } from '../poll';
import { Dashboard } from '../screens/Dashboard';
import { Jobs } from '../screens/Jobs';
import { Projects } from '../screens/Projects';
import { SettingsForm } from '../screens/Settings';

// The project workspace comes later; until then a project page shows its name.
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
      return <Dashboard navigate={navigate} />;
    case 'projects':
      return <Projects navigate={navigate} />;
    case 'jobs':
      return <Jobs />;
    case 'settings':
      return (
        <section class="page" data-page="settings">
          <header class="page-head"><h1>{t('nav.settings')}</h1></header>
          <SettingsForm />
        </section>
      );
    case 'project':
      return nav.id ? <ProjectPage id={nav.id} tab={nav.tab} navigate={navigate} /> : <Projects navigate={navigate} />;
  }
}
