// Long lists (a film's shots) draw only the rows near the view, with room kept for the others.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

export interface Range {
  start: number;
  end: number;
  before: number;
  after: number;
}

/**
 * The rows [start, end) that meet the view [top, bottom) (offsets from the list's top), with
 * overscan rows either side, and the room taken by the rows before and after them.
 */
export function windowRange(
  count: number,
  height: (i: number) => number,
  top: number,
  bottom: number,
  overscan = 3,
): Range {
  let y = 0;
  let start = 0;
  while (start < count && y + height(start) <= top) y += height(start++);
  let end = start;
  let yEnd = y;
  while (end < count && yEnd < bottom) yEnd += height(end++);
  const s = Math.max(0, start - overscan);
  const e = Math.min(count, end + overscan);
  let before = 0;
  for (let i = 0; i < s; i++) before += height(i);
  let after = 0;
  for (let i = e; i < count; i++) after += height(i);
  return { start: s, end: e, before, after };
}

/** The nearest ancestor that scrolls, else the document. */
function scroller(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

/**
 * Windowing for a list whose rows are marked data-row={index} inside the element given to ref.
 * Heights are measured as rows are drawn; rows not drawn yet count as estimate.
 */
export function useWindowed(keys: readonly string[], estimate: number) {
  const list = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, bottom: 1200 });
  useLayoutEffect(() => {
    const root = scroller(list.current);
    const target: HTMLElement | Window = root ?? window;
    const measure = () => {
      const el = list.current;
      if (!el) return;
      const box = el.getBoundingClientRect();
      const viewTop = root ? root.getBoundingClientRect().top : 0;
      const viewHeight = root ? root.clientHeight : window.innerHeight;
      const top = Math.max(0, viewTop - box.top);
      setView((v) => {
        const next = { top, bottom: top + viewHeight };
        return Math.abs(v.top - next.top) < 1 && Math.abs(v.bottom - next.bottom) < 1 ? v : next;
      });
    };
    measure();
    target.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    return () => {
      target.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
    };
  }, []);
  // Drawn rows report their real height; a change moves the rows below, never the one in view.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    let changed = false;
    for (const row of el.querySelectorAll<HTMLElement>(':scope > [data-row]')) {
      const k = keys[Number(row.dataset.row)];
      const h = row.offsetHeight + parseFloat(getComputedStyle(row).marginBottom || '0');
      if (k !== undefined && heights.current.get(k) !== h) {
        heights.current.set(k, h);
        changed = true;
      }
    }
    if (changed) setView((v) => ({ ...v }));
  });
  const range = windowRange(keys.length, (i) => heights.current.get(keys[i]) ?? estimate, view.top, view.bottom);
  return { ref: list, range };
}
