import { useState } from 'preact/hooks';
import { api } from '../api';
import { JOB_STATUS_FILTERS, JOB_TYPE_FILTERS } from '../catalog';
import { JobItem } from '../components/JobItem';
import { ListPager, SearchField, useSearchPaging } from '../components/Pager';
import { errorText } from '../errors';
import { useI18n } from '../i18n/context';
import { usePoll } from '../poll';

export const JOBS_PAGE = 20;
export const JOBS_INTERVAL = 3000;

export function Jobs() {
  const { t } = useI18n();
  const paging = useSearchPaging();
  const { q, offset, setOffset } = paging;
  const [status, setStatus] = useState('');
  const [type, setType] = useState('');

  const page = usePoll(() => api.jobsPage({ status, type, q, offset, limit: JOBS_PAGE }), JOBS_INTERVAL, [
    status,
    type,
    q,
    offset,
  ]);
  const items = page.data?.items ?? [];

  return (
    <section class="page" data-page="jobs">
      <header class="page-head">
        <h1>{t('jobs.title')}</h1>
      </header>
      <div class="toolbar">
        <SearchField paging={paging} />
        <select
          class="select"
          name="status"
          aria-label={t('jobs.status')}
          value={status}
          onChange={(e) => {
            setStatus(e.currentTarget.value);
            setOffset(0);
          }}
        >
          {JOB_STATUS_FILTERS.map((v) => (
            <option key={v} value={v}>
              {v ? t('jobs.st.' + v) : t('jobs.allStatus')}
            </option>
          ))}
        </select>
        <select
          class="select"
          name="type"
          aria-label={t('jobs.type')}
          value={type}
          onChange={(e) => {
            setType(e.currentTarget.value);
            setOffset(0);
          }}
        >
          {JOB_TYPE_FILTERS.map((v) => (
            <option key={v} value={v}>
              {v ? t('jobs.ty.' + v) : t('jobs.allTypes')}
            </option>
          ))}
        </select>
      </div>
      {page.error ? <p class="error-line">{errorText(page.error, t)}</p> : null}
      {page.data && items.length === 0 ? (
        <p class="muted empty" data-role="empty">
          {t('jobs.empty')}
        </p>
      ) : null}
      <div class="job-list panel">
        {items.map((j) => (
          <JobItem key={j.id} job={j} onChanged={page.reload} />
        ))}
      </div>
      <ListPager paging={paging} limit={JOBS_PAGE} page={page.data} />
    </section>
  );
}
