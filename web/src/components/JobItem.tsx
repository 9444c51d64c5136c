import { useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { errorText } from '../errors';
import { useI18n } from '../i18n/context';
import { isActive, statusTone } from '../jobs';
import { formatDate } from '../format';
import { jobTexts } from '../i18n/stored';
import { useProjectName } from '../projectNames';
import type { Job } from '../types';
import { LogDialog } from './LogDialog';
import { Meter } from './Meter';
import { jobEstimate } from '../costs/costs';

/**
 * One job as a row: title, status, progress while it runs, its error or detail. Unless compact it
 * has a log button and, while it runs or waits, a cancel button; onChanged lets the owner reload.
 */
export function JobItem({ job, compact, onChanged }: { job: Job; compact?: boolean; onChanged?: () => void }) {
  const { t, lang } = useI18n();
  const [showLog, setShowLog] = useState(false);
  const cancel = useAction();
  const active = isActive(job);
  const { title, detail } = jobTexts(lang, job);
  // A finished job's last detail ("step 40/40") no longer says anything; its error does.
  const note = job.error ? errorText(job.error, t) : active ? detail : '';
  const project = useProjectName(compact ? undefined : job.project);
  const when = formatDate(job.status === 'queued' || active ? job.created : job.ended, lang);
  return (
    <div class={compact ? 'job-item compact' : 'job-item'} data-job={job.id} data-status={job.status}>
      <div class="job-main">
        <div class="job-line">
          <span class="job-title" title={title}>
            {title}
          </span>
          <span class={`tag tone-${statusTone(job.status)}`} data-tag="status">
            {t('status.' + job.status)}
          </span>
          {job.cloud ? (
            <span class="tag tone-violet" data-tag="cloud">
              cloud
            </span>
          ) : null}
          {job.estimate ? (
            <span class="tag" data-tag="estimate" title={t('jobs.estimate')}>
              ≈ {jobEstimate(job, lang)}
            </span>
          ) : null}
        </div>
        <div class="job-meta muted small">
          {project ? <span data-job-project>{project}</span> : null}
          <time data-job-time>{when}</time>
          {job.host ? <span data-job-host> · {t('jobs.host', { host: job.host })}</span> : null}
        </div>
        {active ? <Meter value={job.status === 'queued' ? -1 : job.progress} label={title} /> : null}
        {note ? (
          <div class={job.error ? 'job-note error-line' : 'job-note'} title={note}>
            {note}
          </div>
        ) : null}
      </div>
      {compact ? null : (
        <div class="job-actions">
          <button type="button" class="button small" data-action="log" onClick={() => setShowLog(true)}>
            {t('jobs.log')}
          </button>
          {active ? (
            <button
              type="button"
              class="button small danger"
              data-action="cancel"
              disabled={cancel.busy}
              onClick={async () => {
                await cancel.run(() => api.cancelJob(job.id));
                onChanged?.();
              }}
            >
              {t('jobs.cancel')}
            </button>
          ) : null}
        </div>
      )}
      {showLog ? <LogDialog id={job.id} title={title} onClose={() => setShowLog(false)} /> : null}
    </div>
  );
}
