import { useEffect, useState } from 'preact/hooks';
import { formatNumber } from '../format';
import { useI18n } from '../i18n/context';
import { lastPageOffset, pageView } from '../paging';

const SEARCH_DELAY = 250;

/** Previous/next over a paged list; nothing at all when the list fits in one page. */
export function Pager({
  offset,
  limit,
  total,
  onOffset,
}: {
  offset: number;
  limit: number;
  total: number;
  onOffset: (o: number) => void;
}) {
  const { t, lang } = useI18n();
  const v = pageView(offset, limit, total);
  if (!v.shown) return null;
  const n = (x: number) => formatNumber(x, lang, 0);
  const range = t('pager.range', { from: n(v.from), to: n(v.to), total: n(v.total) });
  return (
    <nav class="pager" aria-label={range}>
      <button
        type="button"
        class="button small"
        data-action="prev"
        disabled={v.prev === null}
        onClick={() => v.prev !== null && onOffset(v.prev)}
      >
        {t('pager.prev')}
      </button>
      <span class="pager-range">{range}</span>
      <button
        type="button"
        class="button small"
        data-action="next"
        disabled={v.next === null}
        onClick={() => v.next !== null && onOffset(v.next)}
      >
        {t('pager.next')}
      </button>
    </nav>
  );
}

/** A page left past the end of a list that shrank (jobs ended, a filter) moves back to its last page. */
function useOffsetInRange(offset: number, limit: number, total: number | undefined, setOffset: (o: number) => void) {
  useEffect(() => {
    if (total === undefined || offset === 0 || offset < total) return;
    setOffset(lastPageOffset(limit, total));
  }, [offset, limit, total]);
}

/** The search text and the page of a searched, paged list. */
export interface SearchPaging {
  /** What the search field holds; q follows it once the typing stops. */
  input: string;
  setInput: (s: string) => void;
  q: string;
  offset: number;
  setOffset: (o: number) => void;
}

export function useSearchPaging(): SearchPaging {
  const [input, setInput] = useState('');
  const [q, setQ] = useState('');
  const [offset, setOffset] = useState(0);
  // Only a changed search goes back to the first page; typing a space, or the first render, does not.
  useEffect(() => {
    if (input.trim() === q) return;
    const timer = setTimeout(() => {
      setQ(input.trim());
      setOffset(0);
    }, SEARCH_DELAY);
    return () => clearTimeout(timer);
  }, [input]);
  return { input, setInput, q, offset, setOffset };
}

export function SearchField({ paging }: { paging: SearchPaging }) {
  const { t } = useI18n();
  return (
    <input
      class="search"
      type="search"
      name="q"
      placeholder={t('common.search')}
      aria-label={t('common.search')}
      value={paging.input}
      onInput={(e) => paging.setInput(e.currentTarget.value)}
    />
  );
}

/** The pager under a searched list, at the offset the server answered for. */
export function ListPager({
  paging,
  limit,
  page,
}: {
  paging: SearchPaging;
  limit: number;
  page: { offset: number; total: number } | null | undefined;
}) {
  useOffsetInRange(paging.offset, limit, page?.total, paging.setOffset);
  return (
    <Pager offset={page?.offset ?? paging.offset} limit={limit} total={page?.total ?? 0} onOffset={paging.setOffset} />
  );
}
