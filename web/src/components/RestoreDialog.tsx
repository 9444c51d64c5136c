import { api } from '../api';
import { useAction } from '../action';
import { errorText } from '../errors';
import { useI18n } from '../i18n/context';
import { usePoll } from '../poll';
import type { BackupTarget } from '../types';
import { Dialog } from './Overlay';

/** The projects stored on a backup target, each with a button that restores it as a job. */
export function RestoreDialog({ target, onClose }: { target: BackupTarget; onClose: () => void }) {
  const { t } = useI18n();
  const list = usePoll(() => api.backupProjects(target.id), 0, [target.id]);
  const act = useAction();
  const names = list.data?.projects ?? [];
  return (
    <Dialog name="restore" title={`${t('settings.restoreList')} · ${target.name || target.id}`} onClose={onClose}>
      {list.error ? (
        <p class="error-line" data-error="restore">
          {errorText(list.error, t)}
        </p>
      ) : null}
      {!list.data && !list.error ? <p class="muted">{t('common.loading')}</p> : null}
      {list.data && names.length === 0 ? (
        <p class="muted" data-role="empty">
          {t('common.none')}
        </p>
      ) : null}
      <ul class="plain-list">
        {names.map((n) => (
          <li key={n} class="row" data-remote={n}>
            <span class="row-name">{n}</span>
            <button
              type="button"
              class="button small"
              data-action="restore"
              disabled={act.busy}
              onClick={() => act.run(() => api.restore(target.id, n), t('status.queued'))}
            >
              {t('settings.restore')}
            </button>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
