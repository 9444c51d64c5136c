import { useI18n } from '../i18n/context';

/**
 * Discard and save of a tab's draft ("discard-<tab>", "save-<tab>"). Discard waits for a draft;
 * when and how Save may be pressed is the tab's own: without onSave it submits the form.
 */
export function DraftButtons({
  tab,
  dirty,
  busy,
  saveDisabled,
  primary,
  onDiscard,
  onSave,
}: {
  tab: string;
  dirty: boolean;
  busy: boolean;
  saveDisabled: boolean;
  primary?: boolean;
  onDiscard: () => void;
  onSave?: () => void;
}) {
  const { t } = useI18n();
  return (
    <>
      <button type="button" class="button" data-action={`discard-${tab}`} disabled={!dirty || busy} onClick={onDiscard}>
        {t('common.discard')}
      </button>
      <button
        type={onSave ? 'button' : 'submit'}
        class={primary ? 'button primary' : 'button'}
        data-action={`save-${tab}`}
        disabled={saveDisabled}
        onClick={onSave}
      >
        {t('common.save')}
      </button>
    </>
  );
}
