import { useI18n } from '../i18n/context';
import type { Nav } from '../nav';
import { ProjectPage } from '../project/ProjectPage';
import { Dashboard } from '../screens/Dashboard';
import { Jobs } from '../screens/Jobs';
import { Projects } from '../screens/Projects';
import { SettingsForm } from '../screens/Settings';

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
          <header class="page-head">
            <h1>{t('nav.settings')}</h1>
          </header>
          <SettingsForm />
        </section>
      );
    case 'project':
      return nav.id ? <ProjectPage id={nav.id} tab={nav.tab} navigate={navigate} /> : <Projects navigate={navigate} />;
  }
}
