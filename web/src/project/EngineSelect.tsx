import { useI18n } from '../i18n/context';

/** The engine of a generation: empty for the default one of the settings, or one by name. */
export function EngineSelect({
  label,
  name,
  engines,
  value,
  onChange,
}: {
  label: string;
  name: string;
  engines: readonly string[];
  value: string;
  onChange: (engine: string) => void;
}) {
  const { t } = useI18n();
  return (
    <label class="field">
      <span>{label}</span>
      <select name={name} value={value} onChange={(e) => onChange(e.currentTarget.value)}>
        <option value="">{t('common.default')}</option>
        {engines.map((en) => (
          <option key={en} value={en}>
            {t('engine.' + en)}
          </option>
        ))}
      </select>
    </label>
  );
}
