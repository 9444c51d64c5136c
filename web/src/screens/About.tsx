import { api } from '../api';
import { useAction } from '../action';
import { useI18n } from '../i18n/context';
import { CONTACT_MAIL, EDITOR_NAME, EDITOR_SITE, STUDIO_SITE } from '../links';
import { usePoll } from '../poll';

const shown = (url: string) => url.replace(/^https:\/\//, '').replace(/^mailto:/, '');

export function About() {
  const { t } = useI18n();
  const sys = usePoll(() => api.system(), 0, []);
  const act = useAction();
  const link = (key: string, url: string, name: string) => (
    <div class="fact">
      <span class="muted">{t(key)}</span>
      <a
        href={url}
        data-link={name}
        rel="noreferrer"
        onClick={(e) => {
          e.preventDefault();
          if (!act.busy) void act.run(() => api.openLink(url));
        }}
      >
        {shown(url)}
      </a>
    </div>
  );
  return (
    <div class="about" data-screen="about">
      <div class="about-head">
        <img src="/logo.svg" alt="" width={64} height={64} />
        <div>
          <div class="about-name">{t('app.name')}</div>
          <div class="muted" data-role="version">
            {t('about.version', { version: sys.data?.version ?? '—' })}
          </div>
        </div>
      </div>
      <p>{t('about.text')}</p>
      <div class="facts">
        <div class="fact">
          <span class="muted">{t('about.editor')}</span>
          <span>{EDITOR_NAME}</span>
        </div>
        {link('about.site', EDITOR_SITE, 'editor')}
        {link('about.studioSite', STUDIO_SITE, 'studio')}
        {link('about.mail', CONTACT_MAIL, 'mail')}
      </div>
      <p class="muted small">
        © {new Date().getFullYear()} {EDITOR_NAME}. {t('about.rights')}
      </p>
    </div>
  );
}
