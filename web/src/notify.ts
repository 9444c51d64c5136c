import { useEffect, useState } from 'preact/hooks';

export type NoticeKind = 'info' | 'error';
export interface Notice {
  id: number;
  kind: NoticeKind;
  text: string;
}

export const NOTICE_MS = 3000;
export const ERROR_NOTICE_MS = 7000;

// One notification line for the whole window: a new notice replaces the old one and restarts
// the timer, so a burst of messages never piles up.
let current: Notice | null = null;
let seq = 0;
let timer: ReturnType<typeof setTimeout> | undefined;
const listeners = new Set<(n: Notice | null) => void>();

function publish(n: Notice | null) {
  current = n;
  listeners.forEach((fn) => fn(n));
}

export function notify(text: string, kind: NoticeKind = 'info'): void {
  if (timer !== undefined) clearTimeout(timer);
  const notice = { id: ++seq, kind, text };
  publish(notice);
  timer = setTimeout(
    () => {
      timer = undefined;
      if (current?.id === notice.id) publish(null);
    },
    kind === 'error' ? ERROR_NOTICE_MS : NOTICE_MS,
  );
}

export function notifyError(text: string): void {
  notify(text, 'error');
}

export function dismissNotice(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
  publish(null);
}

export function currentNotice(): Notice | null {
  return current;
}

export function onNotice(fn: (n: Notice | null) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function useNotice(): Notice | null {
  const [n, setN] = useState(current);
  useEffect(() => onNotice(setN), []);
  return n;
}
