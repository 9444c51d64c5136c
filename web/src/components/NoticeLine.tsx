import { dismissNotice, useNotice } from '../notify';

/** The single notification line at the bottom of the window. */
export function NoticeLine() {
  const n = useNotice();
  if (!n) return null;
  return (
    <div class={`notice notice-${n.kind}`} role={n.kind === 'error' ? 'alert' : 'status'} onClick={dismissNotice}>
      {n.text}
    </div>
  );
}
