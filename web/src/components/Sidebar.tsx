import type { JSX } from 'preact';
import { api } from '../api';
import { useAction } from '../action';
import { useI18n } from '../i18n/context';
import { LANGS, setLang } from '../i18n';
import { EDITOR_NAME, EDITOR_SITE } from '../links';
import type { Nav, Overlay } from '../nav';
import { usePoll } from '../poll';
import type { Theme } from '../theme';
import type { Project } from '../types';
import { Downloads } from './Downloads';
import {
  CollapseIcon,
  DashboardIcon,
  JobsIcon,
  ModelsIcon,
  MoonIcon,
  ProjectsIcon,
  SettingsIcon,
  SunIcon,
} from './icons';

export const ACTIVE_JOBS_INTERVAL = 3000;

interface Props {
  nav: Nav;
  navigate: (n: Nav) => void;
  mini: boolean;
  setMini: (m: boolean) => void;
  espaces: Project[];
  theme: Theme;
  toggleTheme: () => void;
  open: (o: Overlay) => void;
}

export function Sidebar({ nav, navigate, mini, setMini, espaces, theme, toggleTheme, open }: Props) {
  const { t, lang } = useI18n();
  const link = useAction();
  const active = usePoll(() => api.jobsPage({ status: 'active', limit: 1 }), ACTIVE_JOBS_INTERVAL, []);
  const activeCount = active.data?.total ?? 0;

  const entry = (page: 'dashboard' | 'projects' | 'jobs', label: string, icon: JSX.Element, badge?: number) => {
    const lit = nav.page === page || (page === 'projects' && nav.page === 'project');
    return (
      <button
        type="button"
        class={lit ? 'nav-entry active' : 'nav-entry'}
        data-nav={page}
        aria-current={lit ? 'page' : undefined}
        title={mini ? label : undefined}
        onClick={() => navigate({ page })}
      >
        {icon}
        <span class="nav-label">{label}</span>
        {badge ? (
          <span class="badge" data-badge={page} aria-label={String(badge)}>
            {badge}
          </span>
        ) : null}
      </button>
    );
  };

  return (
    <aside class={mini ? 'sidebar mini' : 'sidebar'}>
      <div class="side-top">
        <button
          type="button"
          class="icon-button collapse"
          data-action="collapse"
          title={t(mini ? 'side.expand' : 'side.collapse')}
          aria-label={t(mini ? 'side.expand' : 'side.collapse')}
          onClick={() => setMini(!mini)}
        >
          <CollapseIcon mini={mini} />
        </button>
      </div>

      <div class="brand">
        <img src="/logo.svg" alt="" width={32} height={32} />
        <div class="brand-text">
          <div class="brand-name">{t('app.name')}</div>
          <div class="brand-tagline">{t('app.tagline')}</div>
        </div>
      </div>

      <nav class="nav">
        {entry('dashboard', t('nav.dashboard'), <DashboardIcon />)}
        {entry('projects', t('nav.projects'), <ProjectsIcon />)}
        {entry('jobs', t('nav.jobs'), <JobsIcon />, activeCount)}
      </nav>

      <section class="spaces" aria-label={t('nav.spaces')}>
        <h3 class="side-heading">{t('nav.spaces')}</h3>
        <ul>
          {espaces.map((e) => {
            const lit = nav.page === 'project' && nav.id === e.id;
            return (
              <li key={e.id}>
                <button
                  type="button"
                  class={lit ? 'space-entry active' : 'space-entry'}
                  data-space={e.id}
                  title={mini ? e.name : undefined}
                  onClick={() => navigate({ page: 'project', id: e.id })}
                >
                  <span class="space-letter" aria-hidden="true">
                    {(e.name.trim()[0] ?? '?').toUpperCase()}
                  </span>
                  <span class="nav-label">{e.name}</span>
                </button>
              </li>
            );
          })}
        </ul>
      </section>

      <div class="side-spacer" />

      <Downloads mini={mini} />

      <footer class="side-foot">
        <div class="side-tools">
          <div class="lang-switch" role="group" aria-label={t('settings.language')}>
            {LANGS.map((l) => (
              <button
                type="button"
                key={l}
                class={l === lang ? 'lang active' : 'lang'}
                data-lang={l}
                aria-pressed={l === lang}
                onClick={() => setLang(l)}
              >
                {l.toUpperCase()}
              </button>
            ))}
          </div>
          <button
            type="button"
            class="icon-button"
            data-action="models"
            title={`${t('nav.models')} (⇧⌘M)`}
            aria-label={t('nav.models')}
            onClick={() => open('models')}
          >
            <ModelsIcon />
          </button>
          <button
            type="button"
            class="icon-button"
            data-action="settings"
            title={`${t('nav.settings')} (⌘,)`}
            aria-label={t('nav.settings')}
            onClick={() => open('settings')}
          >
            <SettingsIcon />
          </button>
          <button
            type="button"
            class="icon-button"
            data-action="theme"
            title={`${t('theme.toggle')} · ${t(theme === 'dark' ? 'theme.light' : 'theme.dark')}`}
            aria-label={t('theme.toggle')}
            onClick={toggleTheme}
          >
            {theme === 'dark' ? <SunIcon /> : <MoonIcon />}
          </button>
        </div>
        <div class="side-about">
          <button type="button" class="link" data-action="about" onClick={() => open('about')}>
            {t('about.title')}
          </button>
          <div class="editor-line">
            © {new Date().getFullYear()}{' '}
            <a
              href={EDITOR_SITE}
              data-action="editor"
              rel="noreferrer"
              onClick={(ev) => {
                ev.preventDefault();
                if (!link.busy) void link.run(() => api.openLink(EDITOR_SITE));
              }}
            >
              {EDITOR_NAME}
            </a>
          </div>
        </div>
      </footer>
    </aside>
  );
}
