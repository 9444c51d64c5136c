import { api } from '../api';
import { errorText } from '../errors';
import { useI18n } from '../i18n/context';
import { usePoll } from '../poll';
import { Dialog } from './Overlay';

/** A job's log (its last 64 KiB) in a wide box titled with the job's title. */
export function LogDialog({ id, title, onClose }: { id: string; title: string; onClose: () => void }) {
  const { t } = useI18n();
  const log = usePoll(() => api.jobLog(id), 0, [id]);
  return (
    <Dialog name="log" title={title} wide onClose={onClose}>
      {log.error ? <p class="error-line">{errorText(log.error, t)}</p> : null}
      <pre class="log" data-log={id}>
        {log.data ? log.data.log || t('common.none') : t('common.loading')}
      </pre>
    </Dialog>
  );
}
