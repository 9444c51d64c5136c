import { componentName } from '../i18n/stored';
import { api } from '../api';
import { useAction } from '../action';
import { ACTIONS, COMPONENT_KINDS, ENGINES, type Action } from '../catalog';
import { JobItem } from '../components/JobItem';
import { errorText } from '../errors';
import { formatComponentSize } from '../format';
import { useI18n } from '../i18n/context';
import { usePoll } from '../poll';
import type { Component, Defaults, Job } from '../types';

export const COMPONENTS_INTERVAL = 5000;
export const INSTALLS_INTERVAL = 2000;

/** Ids of the components that an active install job is working on. */
export function installingIds(jobs: readonly Pick<Job, 'engine' | 'status'>[]): Set<string> {
  return new Set(jobs.filter((j) => j.status === 'queued' || j.status === 'running').map((j) => j.engine ?? ''));
}

function ComponentRow({
  c,
  installing,
  onInstalled,
}: {
  c: Component;
  installing: boolean;
  onInstalled: (j: Job) => void;
}) {
  const { t, lang } = useI18n();
  const act = useAction();
  const size = formatComponentSize(c.sizeGb, lang);
  return (
    <div class="component" data-component={c.id} data-installed={c.installed ? 'yes' : 'no'}>
      <div class="component-text">
        <div class="component-line">
          <span class="component-name">{componentName(lang, c)}</span>
          <span class={c.installed ? 'tag tone-success' : 'tag tone-warning'}>
            {t(c.installed ? 'models.installed' : 'models.missing')}
          </span>
        </div>
        <div class="muted small">
          {t('models.license', { license: c.license })} · {size}
          {c.deps && c.deps.length ? ` · ${t('models.deps', { deps: c.deps.join(', ') })}` : ''}
        </div>
      </div>
      {c.installed ? null : (
        <button
          type="button"
          class="button small primary"
          data-action="install"
          disabled={installing || act.busy}
          onClick={async () => {
            const job = await act.run(() => api.install(c.id));
            if (job) onInstalled(job);
          }}
        >
          {installing ? t('models.installing') : t('models.install', { size })}
        </button>
      )}
    </div>
  );
}

export function Models() {
  const { t } = useI18n();
  const settings = usePoll(() => api.settings(), 0, []);
  const installs = usePoll(() => api.jobsPage({ type: 'install', status: 'active', limit: 50 }), INSTALLS_INTERVAL, []);
  const components = usePoll(() => api.components(), COMPONENTS_INTERVAL, []);
  const save = useAction();
  const s = settings.data?.settings;
  const active = installs.data?.items ?? [];
  const busyIds = installingIds(active);

  const setDefault = async (action: Action, engine: string) => {
    // The server replaces the whole record, so the change goes out over the latest settings.
    const saved = await save.run(async () => {
      const cur = (await api.settings()).settings;
      return api.saveSettings({ ...cur, defaults: { ...cur.defaults, [action]: engine } as Defaults });
    }, t('common.saved'));
    if (saved && settings.data) settings.setData({ ...settings.data, settings: saved });
  };

  return (
    <div class="models" data-screen="models">
      <div class="intro">
        <p class="muted">{t('models.intro', { root: s?.modelsRoot ?? '~/models' })}</p>
        <button
          type="button"
          class="button small"
          data-action="reveal-models"
          onClick={() => save.run(() => api.reveal('models'))}
        >
          {t('common.reveal')}
        </button>
      </div>

      {active.length ? (
        <section class="panel" data-section="installs">
          <div class="job-list">
            {active.map((j) => (
              <JobItem key={j.id} job={j} onChanged={installs.reload} />
            ))}
          </div>
        </section>
      ) : null}

      <section class="panel" data-section="defaults">
        <h2>{t('models.defaults')}</h2>
        {settings.error ? <p class="error-line">{errorText(settings.error, t)}</p> : null}
        <div class="defaults">
          {ACTIONS.map((a) => (
            <label class="field" key={a}>
              <span>{t('action.' + a)}</span>
              <select
                name={`default-${a}`}
                value={s?.defaults?.[a] ?? ''}
                disabled={!s || save.busy}
                onChange={(e) => setDefault(a, e.currentTarget.value)}
              >
                {ENGINES[a].map((e) => (
                  <option key={e} value={e}>
                    {t('engine.' + e)}
                  </option>
                ))}
                {s && !ENGINES[a].includes(s.defaults?.[a]) ? (
                  <option value={s.defaults?.[a]}>{s.defaults?.[a]}</option>
                ) : null}
              </select>
            </label>
          ))}
        </div>
      </section>

      {components.error ? <p class="error-line">{errorText(components.error, t)}</p> : null}
      {COMPONENT_KINDS.map((kind) => {
        const list = (components.data ?? []).filter((c) => c.kind === kind);
        if (!list.length) return null;
        return (
          <section class="panel" key={kind} data-group={kind}>
            <h2>{t('models.kind.' + kind)}</h2>
            {list.map((c) => (
              <ComponentRow
                key={c.id}
                c={c}
                installing={busyIds.has(c.id)}
                onInstalled={(job) => {
                  installs.setData({ items: [job, ...active], total: active.length + 1, offset: 0, limit: 50 });
                  installs.reload();
                }}
              />
            ))}
          </section>
        );
      })}
    </div>
  );
}
