// Undo and redo for the whole project, in the project header: two buttons that say what they
// would take back, the platform's keys anywhere in the workspace outside text fields, and the
// history panel (who did what, and a way back to any point).
import { useEffect, useRef, useState } from 'preact/hooks';
import { useAction } from '../action';
import { Dialog } from '../components/Overlay';
import { Pager } from '../components/Pager';
import { formatDate } from '../format';
import { useI18n } from '../i18n/context';
import type { HistoryItem } from '../records';
import { historyApi, historyKey, isMac, typingIn, useHistory } from './history';
import type { ProjectDoc } from './model';
import './history.css';

const PANEL_PAGE = 20;

export function HistoryControls({ project, reload }: { project: ProjectDoc; reload: () => unknown }) {
  const { t } = useI18n();
  const act = useAction();
  const head = useHistory(project.id, project.updated, 1);
  const [open, setOpen] = useState(false);
  const page = head.page;

  const step = async (kind: 'undo' | 'redo') => {
    const target = kind === 'undo' ? page?.undo : page?.redo;
    if (!target) return;
    await act.run(() => historyApi[kind](project.id, target.id));
    // Taken or refused, the document and the list are read again: the tab shows what is true now.
    await reload();
    await head.reload();
  };
  const stepRef = useRef(step);
  stepRef.current = step;
  const busy = useRef(false);
  busy.current = act.busy;

  useEffect(() => {
    const mac = isMac();
    const onKey = (e: KeyboardEvent) => {
      const kind = historyKey(e, mac);
      if (!kind || e.defaultPrevented || typingIn(e.target)) return;
      // Another box over the workspace (a form, a picker) keeps its keys.
      if (document.querySelector('[aria-modal="true"]:not([data-overlay="history"])')) return;
      e.preventDefault();
      if (!busy.current) void stepRef.current(kind);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const undoTitle = page?.undo ? t('history.undoWhat', { label: page.undo.label }) : t('history.nothingUndo');
  const redoTitle = page?.redo ? t('history.redoWhat', { label: page.redo.label }) : t('history.nothingRedo');
  return (
    <>
      <span class="history-buttons" role="group" aria-label={t('history.title')}>
        <button
          type="button"
          class="icon-button"
          data-action="undo"
          title={undoTitle}
          aria-label={undoTitle}
          disabled={!page?.undo || act.busy}
          onClick={() => step('undo')}
        >
          ↶
        </button>
        <button
          type="button"
          class="icon-button"
          data-action="redo"
          title={redoTitle}
          aria-label={redoTitle}
          disabled={!page?.redo || act.busy}
          onClick={() => step('redo')}
        >
          ↷
        </button>
        <button
          type="button"
          class="icon-button"
          data-action="history"
          title={t('history.title')}
          aria-label={t('history.title')}
          onClick={() => setOpen(true)}
        >
          <ClockIcon />
        </button>
      </span>
      {open ? <HistoryPanel project={project} reload={reload} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

function HistoryPanel({
  project,
  reload,
  onClose,
}: {
  project: ProjectDoc;
  reload: () => unknown;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const act = useAction();
  const h = useHistory(project.id, project.updated, PANEL_PAGE);
  const page = h.page;
  const restore = async (entry: string) => {
    await act.run(() => historyApi.restore(project.id, entry));
    await reload();
    await h.reload();
  };
  return (
    <Dialog name="history" title={t('history.title')} onClose={onClose} wide>
      {!page ? (
        <p class="muted">{t('common.loading')}</p>
      ) : page.items.length === 0 ? (
        <p class="muted">{t('history.empty')}</p>
      ) : (
        <ol class="history-list">
          {page.items.map((e) => (
            <HistoryRow
              key={e.id}
              entry={e}
              current={e.id === page.undo?.id}
              busy={act.busy}
              onRestore={() => restore(e.id)}
            />
          ))}
        </ol>
      )}
      {page ? <Pager offset={h.offset} limit={PANEL_PAGE} total={page.total} onOffset={h.setOffset} /> : null}
    </Dialog>
  );
}

function HistoryRow({
  entry: e,
  current,
  busy,
  onRestore,
}: {
  entry: HistoryItem;
  current: boolean;
  busy: boolean;
  onRestore: () => void;
}) {
  const { t, lang } = useI18n();
  const who = t('history.actor.' + (e.actor || 'studio')) + (e.detail ? ` · ${e.detail}` : '');
  return (
    <li class={e.undone ? 'history-row undone' : 'history-row'} data-entry={e.id} data-actor={e.actor}>
      <div class="history-what">
        <strong>{e.label}</strong>
        <span class="muted small">
          {who} · {formatDate(e.at, lang)}
          {e.changes > 1 ? ` · ${t('history.changesN', { n: e.changes })}` : ''}
        </span>
      </div>
      {current ? (
        <span class="tag">{t('history.current')}</span>
      ) : (
        <>
          {e.undone ? <span class="tag">{t('history.undone')}</span> : null}
          <button type="button" class="button small" data-action="restore-entry" disabled={busy} onClick={onRestore}>
            {t('history.restore')}
          </button>
        </>
      )}
    </li>
  );
}

const ClockIcon = () => (
  <svg
    class="icon"
    width={18}
    height={18}
    viewBox="0 0 24 24"
    fill="none"
    stroke="currentColor"
    stroke-width="1.8"
    stroke-linecap="round"
    stroke-linejoin="round"
    aria-hidden="true"
  >
    <path d="M3 12a9 9 0 1 0 3-6.7" />
    <path d="M3 4v4h4" />
    <path d="M12 7v5l3 2" />
  </svg>
);
