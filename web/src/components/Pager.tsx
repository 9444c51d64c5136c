import { useEffect } from 'preact/hooks';
import { useI18n } from '../i18n/context';
import { lastPageOffset, pageView } from '../paging';

/** Previous/next over a paged list; nothing at all when the list fits in one page. */
export function Pager({ offset, limit, total, onOffset }: {
  offset: number; limit: number; total: number; onOffset: (o: number) => void;
}) {
  const { t } = useI18n();
  const v = pageView(offset, limit, total);
  if (!v.shown) return null;
  return (
    <nav class="pager" aria-label={t('pager.range', { from: v.from, to: v.to, total: v.total })}>
      <button type="button" class="button small" data-action="prev" disabled={v.prev === null}
        onClick={() => v.prev !== null && onOffset(v.prev)}>{t('pager.prev')}</button>
      <span class="pager-range">{t('pager.range', { from: v.from, to: v.to, total: v.total })}</span>
      <button type="button" class="button small" data-action="next" disabled={v.next === null}
        onClick={() => v.next !== null && onOffset(v.next)}>{t('pager.next')}</button>
    </nav>
  );
}

/** A page left past the end of a list that shrank (jobs ended, a filter) moves back to its last page. */
export function useOffsetInRange(offset: number, limit: number, total: number | undefined, setOffset: (o: number) => void) {
  useEffect(() => {
    if (total === undefined || offset === 0 || offset < total) return;
    setOffset(lastPageOffset(limit, total));
  }, [offset, limit, total]);
}
