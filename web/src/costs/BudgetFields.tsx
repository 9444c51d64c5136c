import { useI18n } from '../i18n/context';
import type { Budget, Price } from '../records';
import { dayText, shownPrice, unitPrice } from './costs';

/** A cap's field: an amount of the currency, empty meaning none (stored as 0). */
function CapField({
  name,
  label,
  value,
  onChange,
}: {
  name: string;
  label: string;
  value: number;
  onChange: (v: number) => void;
}) {
  return (
    <label class="field">
      <span>{label}</span>
      <input
        type="number"
        min="0"
        step="0.01"
        data-field={name}
        value={value > 0 ? value : ''}
        onInput={(e) => onChange(Math.max(0, Number((e.target as HTMLInputElement).value) || 0))}
      />
    </label>
  );
}

/** The spending caps and the price table of Settings. */
export function BudgetFields({ budget, onChange }: { budget: Budget; onChange: (b: Budget) => void }) {
  const { t, lang } = useI18n();
  const set = (patch: Partial<Budget>) => onChange({ ...budget, ...patch });
  const setPrice = (i: number, shown: number) =>
    set({ prices: budget.prices.map((p, j): Price => (j === i ? { ...p, price: unitPrice(p.unit, shown) } : p)) });
  return (
    <div data-budget>
      <p class="muted small">{t('settings.budgetHint')}</p>
      <div class="field-row">
        <label class="field">
          <span>{t('settings.currency')}</span>
          <input
            data-field="currency"
            value={budget.currency}
            maxLength={3}
            onInput={(e) => set({ currency: (e.target as HTMLInputElement).value.toUpperCase() })}
          />
        </label>
        <CapField
          name="projectMonthly"
          label={t('settings.capProject')}
          value={budget.projectMonthly}
          onChange={(v) => set({ projectMonthly: v })}
        />
        <CapField
          name="espaceMonthly"
          label={t('settings.capEspace')}
          value={budget.espaceMonthly}
          onChange={(v) => set({ espaceMonthly: v })}
        />
        <CapField name="turn" label={t('settings.capTurn')} value={budget.turn} onChange={(v) => set({ turn: v })} />
      </div>
      <table class="price-table" data-prices>
        <thead>
          <tr>
            <th>{t('settings.priceEngine')}</th>
            <th>{t('settings.priceModel')}</th>
            <th>{t('settings.priceUnit')}</th>
            <th>{t('settings.price')}</th>
          </tr>
        </thead>
        <tbody>
          {budget.prices.map((p, i) => (
            <tr key={`${p.engine}/${p.model}/${p.unit}`} data-price={`${p.engine}/${p.model}/${p.unit}`}>
              <td>{p.engine}</td>
              <td>{p.model === '*' ? t('settings.anyModel') : p.model}</td>
              <td>{t('settings.unit.' + p.unit)}</td>
              <td>
                <input
                  type="number"
                  min="0"
                  step="any"
                  value={shownPrice(p.unit, p.price)}
                  onInput={(e) => setPrice(i, Number((e.target as HTMLInputElement).value) || 0)}
                />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="muted small" data-prices-dated>
        {t('settings.pricesRead', { date: dayText(budget.pricesRead, lang) })}
      </p>
    </div>
  );
}
