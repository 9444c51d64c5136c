import { useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { componentName } from '../i18n/stored';
import {
  barPercent,
  isFailed,
  downloadActions,
  downloadName,
  downloadState,
  type DownloadAction,
  type DownloadState,
} from '../downloads';
import { useI18n } from '../i18n/context';
import { formatPercent } from '../format';
import type { Lang, Translate } from '../i18n';
import { usePoll } from '../poll';
import type { Job } from '../types';
import { LogDialog } from './LogDialog';

export const DOWNLOADS_INTERVAL = 2000;

function stateText(s: DownloadState, t: Translate, lang: Lang): string {
  switch (s.kind) {
    case 'failed':
      return t('dl.failed', { n: s.attempt });
    case 'paused':
      return t('dl.paused');
    case 'waiting':
      return t('dl.waiting');
    case 'progress':
      return formatPercent(s.percent, lang);
  }
}

function Bar({ job }: { job: Job }) {
  const pct = barPercent(job);
  const failed = isFailed(job);
  // Only a download that is still going may look busy; a stopped one without progress is empty.
  const moving = pct === null && !failed && job.status !== 'paused';
  return (
    <div
      class={`dl-bar${moving ? ' indeterminate' : ''}${failed ? ' failed' : ''}`}
      data-bar={pct ?? (moving ? 'waiting' : 0)}
    >
      <div class="dl-fill" style={moving ? undefined : { width: `${pct ?? 0}%` }} />
    </div>
  );
}

function Download({ job, mini, reload }: { job: Job; mini: boolean; reload: () => void }) {
  const { t, lang } = useI18n();
  const act = useAction();
  const [log, setLog] = useState(false);
  const name =
    job.titleKey === 'install' && job.engine && job.titleArgs?.name !== undefined
      ? componentName(lang, { id: job.engine, name: job.titleArgs.name })
      : downloadName(job);
  const state = stateText(downloadState(job), t, lang);
  if (mini) {
    return (
      <li class="dl mini" data-download={job.id} title={`${name} · ${state}`}>
        <Bar job={job} />
      </li>
    );
  }
  const run = async (a: DownloadAction) => {
    await act.run(() => api.download(job.id, a));
    reload();
  };
  return (
    <li class="dl" data-download={job.id} data-status={job.status}>
      <div class="dl-head">
        <span class="dl-name" title={name}>
          {name}
        </span>
        <span class={isFailed(job) ? 'dl-state error-text' : 'dl-state'}>{state}</span>
      </div>
      <Bar job={job} />
      <div class="dl-actions">
        <button type="button" class="chip" data-action="log" onClick={() => setLog(true)}>
          {t('dl.log')}
        </button>
        {downloadActions(job).map((a) => (
          <button
            type="button"
            key={a}
            class={a === 'dismiss' ? 'chip danger' : 'chip'}
            data-action={a}
            disabled={act.busy}
            onClick={() => run(a)}
          >
            {t('dl.' + a)}
          </button>
        ))}
      </div>
      {log ? <LogDialog id={job.id} title={job.title} onClose={() => setLog(false)} /> : null}
    </li>
  );
}

/** The installs in progress, in the sidebar; it takes no room at all when there are none. */
export function Downloads({ mini }: { mini: boolean }) {
  const { t } = useI18n();
  const list = usePoll(() => api.downloads(), DOWNLOADS_INTERVAL, []);
  const items = list.data ?? [];
  if (items.length === 0) return null;
  return (
    <section class={mini ? 'downloads mini' : 'downloads'} aria-label={t('dl.title')}>
      {mini ? null : <h3 class="side-heading">{t('dl.title')}</h3>}
      <ul>
        {items.map((j) => (
          <Download key={j.id} job={j} mini={mini} reload={list.reload} />
        ))}
      </ul>
    </section>
  );
}
