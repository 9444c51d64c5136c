import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { useI18n } from '../i18n/context';
import { CloseIcon } from './icons';

/** The title of a sheet or a dialog and its close button. */
function OverlayHead({ kind, title, onClose }: { kind: 'sheet' | 'dialog'; title: string; onClose: () => void }) {
  const { t } = useI18n();
  return (
    <header class={`${kind}-head`}>
      <h2>{title}</h2>
      <button
        type="button"
        class="icon-button"
        title={t('common.close')}
        aria-label={t('common.close')}
        onClick={onClose}
      >
        <CloseIcon />
      </button>
    </header>
  );
}

/** A panel over the whole window (Settings, Models and tools); Escape closes it (see App). */
export function Sheet({
  title,
  onClose,
  children,
  name,
}: {
  title: string;
  onClose: () => void;
  children?: ComponentChildren;
  name: string;
}) {
  return (
    <div class="sheet" role="dialog" aria-modal="true" aria-label={title} data-overlay={name}>
      <OverlayHead kind="sheet" title={title} onClose={onClose} />
      <div class="sheet-body">{children}</div>
    </div>
  );
}

/** A modal box; a press outside the box closes it, as does Escape. */
export function Dialog({
  title,
  onClose,
  children,
  name,
  wide,
}: {
  title: string;
  onClose: () => void;
  children?: ComponentChildren;
  name: string;
  wide?: boolean;
}) {
  const close = useRef(onClose);
  close.current = onClose;
  // Registered as soon as the box is drawn, so an Escape pressed at once already reaches it.
  useLayoutEffect(() => {
    // Caught before the window's own Escape handling, so Escape over a dialog opened inside the
    // Settings sheet closes the dialog and leaves the sheet open.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      close.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  return (
    <div class="backdrop" data-overlay={name} onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class={wide ? 'dialog wide' : 'dialog'} role="dialog" aria-modal="true" aria-label={title}>
        <OverlayHead kind="dialog" title={title} onClose={onClose} />
        {children}
      </div>
    </div>
  );
}
