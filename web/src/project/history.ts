// The project's history as the workspace uses it: the server's endpoints, the list kept fresh with
// the document, and which key presses mean undo and redo.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { request, qs } from '../http';
import type { HistoryPage, Project } from '../records';

const P = (id: string) => `/api/projects/${encodeURIComponent(id)}/history`;

export const historyApi = {
  page: (id: string, offset = 0, limit = 20) => request<HistoryPage>('GET', P(id) + qs({ offset, limit })),
  // The entry the interface offered, so that a step somebody else took meanwhile is refused.
  undo: (id: string, entry?: string) => request<Project>('POST', P(id) + '/undo', entry ? { entry } : {}),
  redo: (id: string, entry?: string) => request<Project>('POST', P(id) + '/redo', entry ? { entry } : {}),
  restore: (id: string, entry: string) => request<Project>('POST', P(id) + '/restore', { entry }),
};

export type HistoryKey = 'undo' | 'redo' | null;

/** Whether the press is the platform's undo or redo: ⌘Z and ⇧⌘Z on macOS, Ctrl+Z and Ctrl+Shift+Z elsewhere. */
export function historyKey(
  e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>,
  mac: boolean,
): HistoryKey {
  if (e.altKey || e.key.toLowerCase() !== 'z') return null;
  const mod = mac ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
  if (!mod) return null;
  return e.shiftKey ? 'redo' : 'undo';
}

/** Text fields keep their own undo: a press there is theirs. */
export function typingIn(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  if (el.isContentEditable) return true;
  const field = el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
  if (!field) return false;
  if (field.tagName !== 'INPUT') return true;
  // Buttons, boxes and ranges hold no text to undo.
  const type = (field as HTMLInputElement).type;
  return !['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset'].includes(type);
}

export function isMac(): boolean {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return /mac/i.test(nav.userAgentData?.platform ?? nav.platform ?? '');
}

/**
 * The newest entries of a project's history, read again whenever `version` (the document's save
 * time) moves, as every change, undo included, saves the document.
 */
export function useHistory(id: string, version: string, limit = 20) {
  const [page, setPage] = useState<HistoryPage | null>(null);
  const [offset, setOffset] = useState(0);
  const asked = useRef(0);
  const load = useCallback(async () => {
    const n = ++asked.current;
    try {
      const next = await historyApi.page(id, offset, limit);
      if (n === asked.current) setPage(next);
    } catch {
      // The buttons stay as they were; the next change reads again.
    }
  }, [id, offset, limit]);
  useEffect(() => void load(), [load, version]);
  return { page, offset, setOffset, reload: load };
}
