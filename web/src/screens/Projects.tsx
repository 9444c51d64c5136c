import { useState } from 'preact/hooks';
import { api } from '../api';
import { CreateProjectDialog } from '../components/CreateProjectDialog';
import { FilmIcon } from '../components/icons';
import { ListPager, SearchField, useSearchPaging } from '../components/Pager';
import { RestoreDialog } from '../components/RestoreDialog';
import { errorText } from '../errors';
import { thumbUrl } from '../http';
import { formatDate } from '../format';
import { useI18n } from '../i18n/context';
import type { Nav } from '../nav';
import { usePoll } from '../poll';
import { posterOf } from '../posters';
import type { BackupTarget, Project } from '../types';

export const PROJECTS_PAGE = 24;

function Poster({ id }: { id: string }) {
  const summary = usePoll(() => api.summary(id), 0, [id]);
  const [broken, setBroken] = useState(false);
  const poster = posterOf(id, summary.data);
  if (!poster || broken)
    return (
      <div class="poster empty">
        <FilmIcon />
      </div>
    );
  return (
    <div class="poster">
      <img src={thumbUrl(poster.project, poster.path)} alt="" loading="lazy" onError={() => setBroken(true)} />
    </div>
  );
}

function ProjectCard({ p, count, navigate }: { p: Project; count: number; navigate: (n: Nav) => void }) {
  const { t, lang } = useI18n();
  const espace = p.kind === 'espace';
  const shots = Array.isArray(p.shots) ? p.shots.length : 0;
  const updated = formatDate(p.updated, lang);
  return (
    <button
      type="button"
      class="card project-card"
      data-card={p.id}
      onClick={() => navigate({ page: 'project', id: p.id })}
    >
      <Poster id={p.id} />
      <div class="card-body">
        <span class={espace ? 'tag tone-violet' : 'tag tone-neutral'}>
          {espace ? t('projects.kind.espace') : t('template.' + (p.template || 'libre'))}
        </span>
        <div class="card-name">{p.name}</div>
        <div class="card-desc muted">{p.description || t('projects.updated', { date: updated })}</div>
      </div>
      <footer class="card-foot muted small">
        <span>{espace ? t('ov.projectsN', { n: count }) : t('ov.shotsN', { n: shots })}</span>
        <span>{updated}</span>
      </footer>
    </button>
  );
}

export function Projects({ navigate }: { navigate: (n: Nav) => void }) {
  const { t } = useI18n();
  const paging = useSearchPaging();
  const { q, offset } = paging;
  const [create, setCreate] = useState<'espace' | 'projet' | null>(null);
  const [restoreFrom, setRestoreFrom] = useState<BackupTarget | null>(null);

  const page = usePoll(() => api.projectsPage({ top: true, q, offset, limit: PROJECTS_PAGE }), 0, [q, offset]);
  const settings = usePoll(() => api.settings(), 0, []);
  const targets = settings.data?.settings.backups ?? [];
  const items = page.data?.items ?? [];

  return (
    <section class="page" data-page="projects">
      <header class="page-head">
        <h1>{t('projects.title')}</h1>
        <div class="head-actions">
          {targets.length > 0 ? (
            <select
              class="select"
              data-role="restore"
              value=""
              aria-label={t('projects.restore')}
              onChange={(e) => {
                const target = targets.find((x) => x.id === e.currentTarget.value);
                e.currentTarget.value = '';
                if (target) setRestoreFrom(target);
              }}
            >
              <option value="">{t('projects.restore')}</option>
              {targets.map((x) => (
                <option key={x.id} value={x.id}>
                  {x.name || x.id}
                </option>
              ))}
            </select>
          ) : null}
          <button type="button" class="button" data-action="new-space" onClick={() => setCreate('espace')}>
            {t('projects.newSpace')}
          </button>
          <button type="button" class="button primary" data-action="new-project" onClick={() => setCreate('projet')}>
            {t('projects.new')}
          </button>
        </div>
      </header>

      <div class="toolbar">
        <SearchField paging={paging} />
      </div>

      {page.error ? <p class="error-line">{errorText(page.error, t)}</p> : null}
      {page.data && items.length === 0 ? (
        <p class="muted empty" data-role="empty">
          {q ? t('common.none') : t('projects.empty')}
        </p>
      ) : null}
      <div class="card-grid">
        {items.map((p) => (
          <ProjectCard key={p.id} p={p} count={page.data?.children[p.id] ?? 0} navigate={navigate} />
        ))}
      </div>
      <ListPager paging={paging} limit={PROJECTS_PAGE} page={page.data} />

      {create ? <CreateProjectDialog kind={create} onClose={() => setCreate(null)} navigate={navigate} /> : null}
      {restoreFrom ? <RestoreDialog target={restoreFrom} onClose={() => setRestoreFrom(null)} /> : null}
    </section>
  );
}
