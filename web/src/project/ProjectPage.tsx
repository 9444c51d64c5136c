import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { announceProjectsChanged } from '../changes';
import { CreateProjectDialog } from '../components/CreateProjectDialog';
import { errorText } from '../errors';
import { thumbUrl } from '../http';
import { useI18n } from '../i18n/context';
import type { ApiError } from '../http';
import type { Nav } from '../nav';
import { notifyError } from '../notify';
import { conditional, documentVisibility, startPoller } from '../poll';
import { formatDate, formatDuration, formatFps } from '../format';
import type { Summary } from '../types';
import { Assistant } from './Assistant';
import { Audio } from './Audio';
import { Bible } from './Bible';
import { draftTabs, useDrafts } from './drafts';
import { same, share } from './rebase';
import { Exports } from './Exports';
import { HistoryControls } from './History';
import { Knowledge } from './Knowledge';
import { MediaBrowser } from './media';
import { Montage } from './Montage';
import { Overview } from './Overview';
import { Shots } from './Shots';
import { CHILD_TABS, ESPACE_TABS, isEspace, pickTab, tabsOf, type ProjectDoc, type Tab } from './model';
import './project.css';
import { useStartedJobs } from './started';
import { jobsOf, type TabProps } from './tab';
import { FilmIcon } from '../components/icons';

/** How often the page looks for changes made elsewhere (jobs, the assistant); an unchanged project costs a 304. */
export const PROJECT_POLL = 5000;

interface Loaded {
  project: ProjectDoc;
  parent: ProjectDoc | null;
  summary: Summary | null;
  tree: Summary | null;
}

interface Versions {
  project: string;
  summary: string;
  tree: string;
}

async function loadAll(id: string): Promise<Loaded & { versions: Versions }> {
  const reply = await api.projectReply(id);
  const project = reply.data;
  const parent = project.parent ? await api.project(project.parent).catch(() => null) : null;
  const summary = await api.summaryReply(id).catch(() => null);
  const tree = !isEspace(project) && parent ? await api.summaryReply(parent.id).catch(() => null) : null;
  return {
    project,
    parent,
    summary: summary?.data ?? null,
    tree: isEspace(project) ? (summary?.data ?? null) : (tree?.data ?? null),
    versions: { project: reply.etag, summary: summary?.etag ?? '', tree: tree?.etag ?? '' },
  };
}

/** The summaries a project page shows, asked again with the versions held: its own and its espace's. */
function summaryLoads(id: string, parentId: string | undefined, known: Versions) {
  const own = conditional((v) => api.summaryReply(id, v), known.summary);
  const tree = parentId ? conditional((v) => api.summaryReply(parentId, v), known.tree) : null;
  return () => Promise.all([own.next(), tree ? tree.next() : undefined]);
}

export function ProjectPage({ id, tab: wanted, navigate }: { id: string; tab?: string; navigate: (n: Nav) => void }) {
  const { t } = useI18n();
  const [state, setState] = useState<Loaded | null>(null);
  const [creating, setCreating] = useState(false);
  const version = useRef('');
  const summaryVersions = useRef<Versions>({ project: '', summary: '', tree: '' });
  const store = useDrafts();

  const gone = (e: unknown) => {
    const err = e as ApiError;
    if (err.code === 'PROJECT_NOT_FOUND') {
      notifyError(t('project.gone'));
      navigate({ page: 'projects' });
    } else notifyError(errorText(err, t));
  };
  const reload = async () => {
    try {
      const next = await loadAll(id);
      version.current = next.versions.project;
      summaryVersions.current = next.versions;
      setState(next);
    } catch (e) {
      gone(e);
    }
  };
  useEffect(() => void reload(), [id]);
  // Changes made elsewhere (takes landing, the assistant writing) reach every tab; the poll asks
  // with the version it holds, so an unchanged project is a 304 and nothing is drawn again.
  const loaded = state !== null;
  useEffect(() => {
    if (!loaded) return;
    const p = startPoller({
      load: () => api.projectReply(id, version.current),
      interval: PROJECT_POLL,
      onData: (r) => {
        if (r.status === 304 || !r.data) return;
        version.current = r.etag;
        const project = r.data;
        setState((cur) =>
          cur && !same(cur.project, project) ? { ...cur, project: share(cur.project, project) } : cur,
        );
      },
      onError: (e) => {
        if ((e as ApiError).code === 'PROJECT_NOT_FOUND') gone(e);
      },
      visibility: documentVisibility,
    });
    return p.stop;
  }, [id, loaded]);
  // The key figures and the explorer's badges follow the files and the espace's other projects
  // too: they are polled beside the document, and asked again at once when it changes. Each ask
  // carries the version held, so an unchanged summary costs a 304 and nothing is drawn again.
  const updated = state?.project.updated;
  const parentId = state?.parent?.id;
  const espace = state ? isEspace(state.project) : false;
  const summaryPoll = useRef<{ reload: () => void } | null>(null);
  useEffect(() => {
    if (!loaded) return;
    const p = startPoller({
      load: summaryLoads(id, espace ? undefined : parentId, summaryVersions.current),
      interval: PROJECT_POLL,
      onData: ([summary, tree]) => {
        if (summary === undefined && tree === undefined) return;
        setState((cur) =>
          cur
            ? { ...cur, summary: summary ?? cur.summary, tree: espace ? (summary ?? cur.tree) : (tree ?? cur.tree) }
            : cur,
        );
      },
      onError: () => {}, // what is shown stays until the next answer
      visibility: documentVisibility,
    });
    summaryPoll.current = p;
    return () => {
      p.stop();
      summaryPoll.current = null;
    };
  }, [id, loaded, espace, parentId]);
  const seenUpdated = useRef(updated);
  useEffect(() => {
    if (seenUpdated.current !== undefined && seenUpdated.current !== updated) summaryPoll.current?.reload();
    seenUpdated.current = updated;
  }, [updated]);

  if (!state)
    return (
      <section class="page" data-page="project" data-project={id}>
        <p class="muted">{t('common.loading')}</p>
      </section>
    );
  const { project, parent, summary, tree } = state;
  const tab = pickTab(project, wanted);
  const setTab = (k: Tab) => navigate({ page: 'project', id, tab: k });
  const setProject = (p: ProjectDoc) => setState((cur) => (cur ? { ...cur, project: share(cur.project, p) } : cur));
  const props: TabProps = {
    project,
    parent,
    summary,
    reload,
    setProject,
    setTab,
    navigate,
    openCreate: () => setCreating(true),
  };
  const espaceId = isEspace(project) ? project.id : (parent?.id ?? '');
  const unsaved = draftTabs(store, project.id);

  return (
    <section class="page project-page" data-page="project" data-project={id} data-tab={tab} data-kind={project.kind}>
      <Header {...props} />
      <div class={espaceId ? 'project-body with-explorer' : 'project-body'}>
        {espaceId && tree ? (
          <Explorer
            espace={isEspace(project) ? project : parent!}
            tree={tree}
            current={project.id}
            tab={tab}
            setTab={setTab}
            navigate={navigate}
            openCreate={() => setCreating(true)}
          />
        ) : null}
        <div class="project-main">
          <nav class="tabs" role="tablist">
            {tabsOf(project).map((k) => (
              <button
                type="button"
                role="tab"
                key={k}
                data-tab={k}
                aria-selected={tab === k}
                data-unsaved={unsaved.has(k) ? '1' : undefined}
                title={unsaved.has(k) ? t('common.unsaved') : undefined}
                class={tab === k ? 'tab active' : 'tab'}
                onClick={() => setTab(k)}
              >
                {t('tab.' + k)}
                {unsaved.has(k) ? (
                  <span class="unsaved-mark" aria-label={t('common.unsaved')}>
                    •
                  </span>
                ) : null}
              </button>
            ))}
          </nav>
          <div class="tab-body" data-body={tab}>
            {tab === 'overview' ? <Overview {...props} /> : null}
            {tab === 'bible' ? <Bible {...props} /> : null}
            {tab === 'media' ? <MediaBrowser project={project} onChanged={() => void reload()} /> : null}
            {tab === 'knowledge' ? <Knowledge {...props} /> : null}
            {tab === 'shots' ? <Shots {...props} /> : null}
            {tab === 'audio' ? <Audio {...props} /> : null}
            {tab === 'montage' ? <Montage {...props} /> : null}
            {tab === 'exports' ? <Exports {...props} /> : null}
            {tab === 'assistant' ? <Assistant {...props} /> : null}
          </div>
        </div>
      </div>
      {creating ? (
        <CreateProjectDialog
          kind="projet"
          parent={espaceId}
          navigate={navigate}
          onClose={() => {
            setCreating(false);
            announceProjectsChanged();
          }}
        />
      ) : null}
    </section>
  );
}

function Header({ project, parent, summary, navigate, openCreate, reload }: TabProps) {
  const { t, lang } = useI18n();
  const act = useAction();
  const started = useStartedJobs();
  const espace = isEspace(project);
  const langs = project.montage?.languages ?? [];
  const renderFinal = async () =>
    started.follow(
      await act.run(async () => jobsOf(await api.render(project.id, false, langs[0] ?? '')), t('status.queued')),
      () => reload(),
    );
  const renderAll = async () =>
    started.follow(await act.run(async () => jobsOf(await api.renderAll(project.id, false)), t('status.queued')), () =>
      reload(),
    );
  const poster = summary?.poster;
  const m = project.montage;
  const s = summary;
  return (
    <header class="project-head">
      {poster ? (
        <div class="head-backdrop" style={{ backgroundImage: `url("${thumbUrl(project.id, poster)}")` }} />
      ) : null}
      <div class={espace ? 'head-poster square' : 'head-poster'}>
        {poster ? (
          <img src={thumbUrl(project.id, poster)} alt="" />
        ) : (
          <span class="poster-glyph">{espace ? <img src="/logo.svg" alt="" /> : <FilmIcon />}</span>
        )}
      </div>
      <div class="head-text">
        <div class="crumbs">
          <button type="button" class="link-button" onClick={() => navigate({ page: 'projects' })}>
            {t('nav.projects')}
          </button>
          {parent ? (
            <>
              {' '}
              ›{' '}
              <button
                type="button"
                class="link-button"
                data-crumb="parent"
                onClick={() => navigate({ page: 'project', id: parent.id })}
              >
                {parent.name}
              </button>
            </>
          ) : null}
          <HistoryControls project={project} reload={reload} />
        </div>
        <h1>{project.name}</h1>
        {project.description ? <p class="muted head-desc">{project.description}</p> : null}
        <div class="chips">
          <span class="tag">{espace ? t('projects.kind.espace') : t('template.' + (project.template || 'libre'))}</span>
          {!espace && m ? (
            <span class="tag">
              {m.width} × {m.height} · {formatFps(m.fps, lang)}
            </span>
          ) : null}
          {(s?.languages ?? []).map((l) => (
            <span class="tag" key={l}>
              {l.toUpperCase()}
            </span>
          ))}
          <span class="tag">{formatDate(project.updated, lang)}</span>
        </div>
      </div>
      <div class="head-actions">
        {espace ? (
          <button type="button" class="button primary" data-action="new-project" onClick={openCreate}>
            {t('projects.new')}
          </button>
        ) : (
          <>
            <button
              type="button"
              class="button primary"
              data-action="render-final"
              disabled={act.busy}
              onClick={renderFinal}
            >
              {langs.length > 1 ? t('project.renderLang', { lang: langs[0].toUpperCase() }) : t('montage.final')}
            </button>
            {langs.length > 1 ? (
              <button type="button" class="button" data-action="render-all" disabled={act.busy} onClick={renderAll}>
                {t('project.renderAll')}
              </button>
            ) : null}
          </>
        )}
        <button
          type="button"
          class="button"
          data-action="reveal"
          onClick={() => act.run(() => api.reveal({ project: project.id }))}
        >
          {t('common.reveal')}
        </button>
        <button type="button" class="icon-button" title="↻" data-action="reload-project" onClick={() => reload()}>
          ↻
        </button>
      </div>
      {started.view ? <div class="head-jobs">{started.view}</div> : null}
      <div class="kpis">
        {espace ? (
          <>
            <Kpi label={t('kpi.projects')} value={String(s?.children?.length ?? 0)} />
            <Kpi
              label={t('kpi.exports')}
              value={String((s?.children ?? []).reduce((n, c) => n + c.exports, 0) + (s?.exportCount ?? 0))}
            />
            <Kpi label={t('kpi.documents')} value={String(s?.documents ?? 0)} />
            <Kpi label={t('kpi.media')} value={String(s?.media ?? 0)} />
          </>
        ) : (
          <>
            <Kpi
              label={t('kpi.approved')}
              value={`${s?.approved ?? 0}/${s?.shots ?? 0}`}
              meter={s && s.shots ? s.approved / s.shots : 0}
            />
            <Kpi label={t('kpi.duration')} value={s && s.duration > 0 ? formatDuration(s.duration, lang) : '—'} />
            <Kpi
              label={t('kpi.exports')}
              value={String(s?.exportCount ?? 0)}
              note={s?.lastRender ? formatDate(s.lastRender, lang) : t('kpi.never')}
            />
            <Kpi
              label={t('kpi.languages')}
              value={String(Math.max(1, s?.languages?.length ?? 0))}
              note={(s?.languages ?? []).map((l) => l.toUpperCase()).join(' ')}
            />
            <Kpi
              label={t('kpi.documents')}
              value={String(s?.documents ?? 0)}
              note={t('kpi.mediaN', { n: s?.media ?? 0 })}
            />
          </>
        )}
      </div>
    </header>
  );
}

function Kpi({ label, value, note, meter }: { label: string; value: string; note?: string; meter?: number }) {
  return (
    <div class="kpi" data-kpi={label}>
      <span class="kpi-label">{label}</span>
      <strong class="kpi-value">{value}</strong>
      {meter !== undefined ? (
        <div class="meter">
          <div class="meter-fill" style={{ width: `${Math.round(meter * 100)}%` }} />
        </div>
      ) : null}
      {note ? <span class="muted small">{note}</span> : null}
    </div>
  );
}

function Explorer({
  espace,
  tree,
  current,
  tab,
  setTab,
  navigate,
  openCreate,
}: {
  espace: ProjectDoc;
  tree: Summary;
  current: string;
  tab: Tab;
  setTab: (t: Tab) => void;
  navigate: (n: Nav) => void;
  openCreate: () => void;
}) {
  const { t } = useI18n();
  const [q, setQ] = useState('');
  const [open, setOpen] = useState<Record<string, boolean>>({ [current]: true });
  const children = (tree.children ?? []).filter((c) => c.name.toLowerCase().includes(q.trim().toLowerCase()));
  const go = (pid: string, k: Tab) => (pid === current ? setTab(k) : navigate({ page: 'project', id: pid, tab: k }));
  return (
    <aside class="explorer" aria-label={t('explorer.title')}>
      <div class="explorer-head">
        <span class="side-heading">{t('explorer.title')}</span>
        <button
          type="button"
          class="icon-button"
          data-action="explorer-new"
          title={t('projects.new')}
          onClick={openCreate}
        >
          +
        </button>
      </div>
      <button
        type="button"
        class={espace.id === current ? 'ex-entry root current' : 'ex-entry root'}
        data-ex={espace.id}
        onClick={() => go(espace.id, 'overview')}
      >
        {espace.name}
      </button>
      {espace.id === current
        ? ESPACE_TABS.map((k) => (
            <button
              type="button"
              key={k}
              class={tab === k ? 'ex-tab active' : 'ex-tab'}
              data-ex-tab={k}
              onClick={() => setTab(k)}
            >
              {t('tab.' + k)}
            </button>
          ))
        : null}
      <input
        type="search"
        class="ex-search"
        placeholder={t('common.search')}
        value={q}
        onInput={(e) => setQ(e.currentTarget.value)}
      />
      {children.map((c) => (
        <div key={c.id} class="ex-project">
          <button
            type="button"
            class={c.id === current ? 'ex-entry current' : 'ex-entry'}
            data-ex={c.id}
            onClick={() => setOpen((o) => ({ ...o, [c.id]: !o[c.id] }))}
          >
            <span>
              {open[c.id] ? '▾' : '▸'} {c.name}
            </span>
            <span class="ex-badges">
              <span class="badge" title={t('kpi.exports')}>
                {c.exports}
              </span>
              <span class="badge" title={t('kpi.shots')}>
                {c.shots}
              </span>
              {(c.languages?.length ?? 0) > 1 ? <span class="badge">{c.languages.length}</span> : null}
            </span>
          </button>
          {open[c.id]
            ? CHILD_TABS.map((k) => (
                <button
                  type="button"
                  key={k}
                  class={c.id === current && tab === k ? 'ex-tab active' : 'ex-tab'}
                  data-ex-tab={k}
                  onClick={() => go(c.id, k)}
                >
                  {t('tab.' + k)}
                </button>
              ))
            : null}
        </div>
      ))}
    </aside>
  );
}
