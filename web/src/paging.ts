// Pages of a list: what the pager shows and where its buttons go.

export interface PageView {
  /** The pager is shown only when the list does not fit in one page. */
  shown: boolean;
  from: number;
  to: number;
  total: number;
  prev: number | null;
  next: number | null;
}

/** Offset of the last page; a list that shrank under an open page goes back there. */
export function lastPageOffset(limit: number, total: number): number {
  const size = Math.max(1, limit);
  return total > 0 ? Math.floor((total - 1) / size) * size : 0;
}

export function pageView(offset: number, limit: number, total: number): PageView {
  const size = Math.max(1, limit);
  const start = Math.max(0, Math.min(offset, lastPageOffset(size, total)));
  return {
    shown: total > size,
    from: total === 0 ? 0 : start + 1,
    to: Math.min(total, start + size),
    total,
    prev: start > 0 ? Math.max(0, start - size) : null,
    next: start + size < total ? start + size : null,
  };
}
