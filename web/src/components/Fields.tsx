import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { api } from '../api';
import { useAction } from '../action';
import { useI18n } from '../i18n/context';

// The settings form's fields: a labelled control, a text input, and a secret's write-only input.

export function Field({ label, children, wide }: { label: string; children: ComponentChildren; wide?: boolean }) {
  return (
    <label class={wide ? 'field wide' : 'field'}>
      <span>{label}</span>
      {children}
    </label>
  );
}

export function Text({
  value,
  onValue,
  name,
  placeholder,
}: {
  value: string | undefined;
  onValue: (v: string) => void;
  name: string;
  placeholder?: string;
}) {
  return (
    <input
      type="text"
      name={name}
      value={value ?? ''}
      placeholder={placeholder}
      spellcheck={false}
      onInput={(e) => onValue(e.currentTarget.value)}
    />
  );
}

/**
 * A secret's field: whether a value is stored, and a password input with its own save button.
 * The value is never shown; the input is cleared once the server has it.
 */
export function KeyField({
  name,
  label,
  stored,
  onSaved,
  placeholder,
  storedTexts = ['settings.keySet', 'settings.keyMissing'],
}: {
  name: string;
  label: string;
  stored?: boolean;
  onSaved: () => void;
  placeholder?: string;
  /** The tag's two texts: French agrees them with the secret's noun (une clé, un jeton). */
  storedTexts?: [string, string];
}) {
  const { t } = useI18n();
  const [value, setValue] = useState('');
  const act = useAction();
  return (
    <div class="key-field" data-secret={name}>
      <div class="key-head">
        <span>{label}</span>
        {stored === undefined ? null : (
          <span class={stored ? 'tag tone-success' : 'tag tone-neutral'} data-tag="key">
            {t(stored ? storedTexts[0] : storedTexts[1])}
          </span>
        )}
      </div>
      <div class="key-input">
        <input
          type="password"
          name={`secret-${name}`}
          autocomplete="off"
          value={value}
          placeholder={placeholder ?? t('settings.keyNew')}
          onInput={(e) => setValue(e.currentTarget.value)}
        />
        <button
          type="button"
          class="button small"
          data-action="save-key"
          disabled={!value || act.busy}
          onClick={async () => {
            const done = await act.run(() => api.setSecret(name, value), t('common.saved'));
            if (done === undefined) return;
            setValue('');
            onSaved();
          }}
        >
          {t('common.save')}
        </button>
      </div>
    </div>
  );
}
