import { api } from '../api';
import { useAction } from '../action';
import { JobItem } from '../components/JobItem';
import { Meter } from '../components/Meter';
import { errorText } from '../errors';
import { formatGigabytes, formatNumber, formatPercent } from '../format';
import { hostError, testHost } from '../hosts';
import { useI18n } from '../i18n/context';
import type { Nav } from '../nav';
import { usePoll } from '../poll';
import type { HostState, ServiceState } from '../types';

export const SYSTEM_INTERVAL = 2500;
export const SERVICES_INTERVAL = 3000;
export const RECENT_JOBS_INTERVAL = 3000;
const RECENT = 5;

function Card({
  name,
  label,
  value,
  meter,
  note,
}: {
  name: string;
  label: string;
  value: string;
  meter?: number;
  note?: string;
}) {
  return (
    <div class="card stat" data-stat={name}>
      <div class="stat-label">{label}</div>
      <div class="stat-value">{value}</div>
      {meter !== undefined ? <Meter value={meter} label={label} /> : null}
      {note ? <div class="stat-note">{note}</div> : null}
    </div>
  );
}

function ServiceRow({ s, onList }: { s: ServiceState; onList: (l: ServiceState[]) => void }) {
  const { t } = useI18n();
  const act = useAction();
  const state = s.running ? 'dash.running' : s.starting ? 'dash.starting' : 'dash.stopped';
  const up = s.running || s.starting;
  return (
    <div class="service" data-service={s.id} data-state={s.running ? 'running' : s.starting ? 'starting' : 'stopped'}>
      <span class={`dot ${s.running ? 'on' : s.starting ? 'wait' : 'off'}`} aria-hidden="true" />
      <div class="service-text">
        <div class="service-name">{t('service.' + s.id)}</div>
        <div class="muted small">
          {t(state)}
          {s.pid ? ` · PID ${s.pid}` : ''}
        </div>
      </div>
      <button
        type="button"
        class="button small"
        data-action={up ? 'stop' : 'start'}
        disabled={act.busy}
        onClick={async () => {
          const list = await act.run(() => api.service(s.id, up ? 'stop' : 'start'));
          if (list) onList(list);
        }}
      >
        {t(up ? 'dash.stop' : 'dash.start')}
      </button>
    </div>
  );
}

// One host, ComfyUI or model server: its state, what it serves, and a button that asks it again.
// A host slow to answer is shown being asked; the list's next poll brings its answer.
function HostRow({ h, onState }: { h: HostState; onState: (s: HostState) => void }) {
  const { t } = useI18n();
  const act = useAction();
  const busy = h.state === 'busy';
  const label = h.testing
    ? t('host.testing')
    : busy
      ? t('host.busy', { n: String(Math.max(h.queue, 1)) })
      : t('host.' + h.state);
  const dot = h.state === 'online' ? 'on' : busy || h.testing ? 'wait' : 'off';
  const err = h.state === 'offline' ? hostError(h) : null;
  return (
    <div class="service" data-host={h.id} data-kind={h.kind} data-state={h.state}>
      <span class={`dot ${dot}`} aria-hidden="true" />
      <div class="service-text">
        <div class="service-name">
          {h.name}
          {h.kind === 'model' ? <span class="muted small"> · {t('settings.hostKind.model')}</span> : null}
        </div>
        <div class="muted small" title={err ? errorText(err, t) : h.models.join('\n')}>
          {label}
          {h.models.length ? ` · ${t('host.models', { n: String(h.models.length) })}` : ''}
        </div>
      </div>
      <button
        type="button"
        class="button small"
        data-action="test"
        disabled={act.busy || !h.enabled || h.testing}
        onClick={async () => {
          const s = await act.run(() => testHost(h.id));
          if (s) onState(s);
        }}
      >
        {t('dash.test')}
      </button>
    </div>
  );
}

export function Dashboard({ navigate }: { navigate: (n: Nav) => void }) {
  const { t, lang } = useI18n();
  const sys = usePoll(() => api.system(), SYSTEM_INTERVAL, []);
  const services = usePoll(() => api.services(), SERVICES_INTERVAL, []);
  const hosts = usePoll(() => api.hosts(), SERVICES_INTERVAL, []);
  const recent = usePoll(() => api.jobsPage({ limit: RECENT }), RECENT_JOBS_INTERVAL, []);
  const free = useAction();
  const st = sys.data?.stats;
  const n1 = (v: number) => formatNumber(v, lang, 1);

  return (
    <section class="page" data-page="dashboard">
      <header class="page-head">
        <div>
          <h1>{t('nav.dashboard')}</h1>
          <div class="subtitle" data-role="system-line">
            {st ? `${st.chip || '—'} · ${st.cpuCores} CPU · ${st.gpuCores} GPU` : '\u00a0'}
          </div>
        </div>
        <button
          type="button"
          class="button primary"
          data-action="to-projects"
          onClick={() => navigate({ page: 'projects' })}
        >
          {t('nav.projects')}
        </button>
      </header>

      {sys.data && !sys.data.ffmpeg ? (
        <div class="card warning-card" data-role="ffmpeg-missing">
          {t('dash.ffmpegMissing')}
        </div>
      ) : null}

      <h2 class="section-title">{t('dash.resources')}</h2>
      {sys.error ? (
        <p class="error-line" data-error="system">
          {errorText(sys.error, t)}
        </p>
      ) : null}
      <div class="stats">
        <Card
          name="cpu"
          label={t('dash.cpu')}
          value={st ? formatPercent(st.cpuPercent, lang) : '—'}
          meter={st ? st.cpuPercent / 100 : 0}
        />
        <Card
          name="gpu"
          label={t('dash.gpu')}
          value={st ? formatPercent(st.gpuPercent, lang) : '—'}
          meter={st ? st.gpuPercent / 100 : 0}
        />
        <Card
          name="memory"
          label={t('dash.memory')}
          value={st ? `${n1(st.memUsedGb)} / ${formatGigabytes(st.memTotalGb, lang, 0)}` : '—'}
          meter={st && st.memTotalGb > 0 ? st.memUsedGb / st.memTotalGb : 0}
        />
        <Card
          name="disk"
          label={t('dash.disk')}
          value={st ? formatGigabytes(Math.floor(st.diskFreeGb), lang, 0) : '—'}
          note={sys.data?.videotoolbox ? t('dash.hw') : undefined}
        />
      </div>

      <div class="columns">
        <section class="panel" data-section="services">
          <header class="panel-head">
            <h2>{t('dash.services')}</h2>
            <button
              type="button"
              class="button small"
              data-action="free"
              disabled={free.busy}
              onClick={async () => {
                const list = await free.run(() => api.service('all', 'free'));
                if (list) services.setData(list);
              }}
            >
              {t('dash.free')}
            </button>
          </header>
          {services.error ? <p class="error-line">{errorText(services.error, t)}</p> : null}
          {(services.data ?? []).map((s) => (
            <ServiceRow key={s.id} s={s} onList={services.setData} />
          ))}
          {(hosts.data ?? []).length > 1 ? (
            <div data-section="hosts">
              <h3>{t('dash.hosts')}</h3>
              {(hosts.data ?? []).map((h) => (
                <HostRow
                  key={h.id}
                  h={h}
                  onState={(s) => hosts.setData((hosts.data ?? []).map((x) => (x.id === s.id ? s : x)))}
                />
              ))}
            </div>
          ) : null}
        </section>

        <section class="panel" data-section="recent">
          <header class="panel-head">
            <h2>{t('dash.recent')}</h2>
            {recent.data && recent.data.total > RECENT ? (
              <button
                type="button"
                class="button small"
                data-action="all-jobs"
                onClick={() => navigate({ page: 'jobs' })}
              >
                {t('dash.allJobs', { n: recent.data.total })}
              </button>
            ) : null}
          </header>
          {recent.error ? <p class="error-line">{errorText(recent.error, t)}</p> : null}
          {recent.data && recent.data.items.length === 0 ? <p class="muted empty">{t('dash.noJobs')}</p> : null}
          <div class="job-list">
            {(recent.data?.items ?? []).map((j) => (
              <JobItem key={j.id} job={j} onChanged={recent.reload} />
            ))}
          </div>
        </section>
      </div>
    </section>
  );
}
