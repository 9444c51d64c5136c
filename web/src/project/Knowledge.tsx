import { useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { useI18n } from '../i18n/context';
import { MediaBrowser } from './media';
import type { Passage } from './model';
import type { TabProps } from './tab';

export function Knowledge({ project, reload }: TabProps) {
  const { t } = useI18n();
  const [q, setQ] = useState('');
  const [found, setFound] = useState<Passage[] | null>(null);
  const act = useAction();
  const search = async (e: Event) => {
    e.preventDefault();
    if (!q.trim()) return;
    const r = (await act.run(() => api.knowledge(project.id, q.trim()))) as Passage[] | null | undefined;
    if (r !== undefined) setFound(r ?? []);
  };
  return (
    <div class="knowledge">
      <p>{t('kb.intro')}</p>
      <p class="muted small">{t('kb.pdf')}</p>
      <MediaBrowser project={project} fixedFolder="connaissances" onChanged={() => void reload()} />
      <form class="kb-search card" onSubmit={search}>
        <h3>{t('kb.search')}</h3>
        <div class="toolbar">
          <input type="search" name="kb-q" value={q} onInput={(e) => setQ(e.currentTarget.value)} />
          <button type="submit" class="button" data-action="kb-search" disabled={act.busy || !q.trim()}>
            {t('common.search')}
          </button>
        </div>
        {found !== null ? (
          found.length === 0 ? (
            <p class="muted" data-kb-empty>
              {t('kb.noResult')}
            </p>
          ) : (
            <div class="passages">
              <p class="muted small">{t('kb.results', { n: found.length })}</p>
              {found.map((p, i) => (
                <div class="passage" key={i} data-passage={p.path}>
                  <strong>
                    {p.path} · {p.score}
                  </strong>
                  <p>{p.text}</p>
                </div>
              ))}
            </div>
          )
        ) : null}
      </form>
    </div>
  );
}
