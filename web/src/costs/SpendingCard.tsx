import { Meter } from '../components/Meter';
import { useI18n } from '../i18n/context';
import { usePoll } from '../poll';
import { costs, costsCsvUrl, money, spendingOf } from './costs';

/** This month's paid calls of a project or an espace against its cap, with the ledger's CSV. */
export function SpendingCard({ id }: { id: string }) {
  const { t, lang } = useI18n();
  const poll = usePoll(() => costs(id, 0, 1), 30000, [id]);
  const r = poll.data;
  if (!r) return null;
  const { spent, cap } = spendingOf(r);
  const over = cap > 0 && spent >= cap;
  return (
    <section class="card" data-spending>
      <div class="section-head">
        <h3>{t('costs.month')}</h3>
        <a class="button small" href={costsCsvUrl(id)} download data-action="costs-csv">
          {t('costs.csv')}
        </a>
      </div>
      <p data-spent>
        <strong>{money(spent, r.currency, lang)}</strong>
        {cap > 0 ? (
          <span class="muted"> / {money(cap, r.currency, lang)}</span>
        ) : (
          <span class="muted"> · {t('costs.noCap')}</span>
        )}
      </p>
      {cap > 0 ? (
        <div class={over ? 'spending over' : 'spending'} data-cap={cap}>
          <Meter value={Math.min(1, spent / cap)} label={t('costs.month')} />
        </div>
      ) : null}
      {r.total > 0 ? (
        <p class="muted small">{t('costs.calls', { n: r.total, total: money(r.totals.billed, r.currency, lang) })}</p>
      ) : null}
    </section>
  );
}
