import { request, qs } from '../http';
import { type Lang, localeOf, translate } from '../i18n';
import type { Job } from '../types';

/** One paid call of the ledger, as GET /api/projects/{id}/costs sends it. */
export interface CostEntry {
  at: string;
  project: string;
  espace?: string;
  engine: string;
  model: string;
  units: Record<string, number>;
  cost: number;
  currency: string;
  who: string;
  job?: string;
  outcome: string;
  billed: boolean;
  error?: string;
}
export interface Standing {
  month: string;
  currency: string;
  projectSpent: number;
  projectCap: number;
  espace?: string;
  espaceSpent: number;
  espaceCap: number;
}
export interface CostReport {
  id: string;
  kind: string;
  currency: string;
  standing: Standing;
  remaining: number;
  totals: {
    billed: number;
    byMonth: Record<string, number>;
    byEngine: Record<string, number>;
    byWho: Record<string, number>;
  };
  total: number;
  offset: number;
  limit: number;
  entries: CostEntry[];
}

const P = (id: string) => `/api/projects/${encodeURIComponent(id)}/costs`;
export const costs = (id: string, offset = 0, limit = 20) => request<CostReport>('GET', P(id) + qs({ offset, limit }));
export const costsCsvUrl = (id: string) => P(id) + '?format=csv';

/** An amount in the ledger's currency, to the cent (a fraction of a cent shows as "< 0.01"). */
export function money(value: number, currency: string, lang: string): string {
  if (value > 0 && value < 0.005) return `< ${money(0.01, currency, lang)}`;
  try {
    return new Intl.NumberFormat(lang, { style: 'currency', currency, maximumFractionDigits: 2 }).format(value);
  } catch {
    return `${value.toFixed(2)} ${currency}`;
  }
}

/**
 * This month's spending against the cap that applies to the page: an espace's own cap for an
 * espace, else the project's (or, without one, its espace's). Null when no cap applies.
 */
export function spendingOf(r: CostReport): { spent: number; cap: number } {
  const s = r.standing;
  if (r.kind === 'espace') return { spent: s.espaceSpent, cap: s.espaceCap };
  if (s.projectCap > 0) return { spent: s.projectSpent, cap: s.projectCap };
  return { spent: s.projectSpent, cap: s.espaceCap > 0 ? s.espaceCap : 0 };
}

/** A paid call's estimate and what the caps leave after it, as the ledger quotes it. */
export interface Quote {
  estimate: number;
  remaining: number; // below 0: the amount by which it would pass a cap
  capped: boolean; // a cap applies
  currency: string;
}

/** The quote as a sentence of the language, its amounts in the language's notation. */
export function quoteText(q: Quote, lang: Lang): string {
  const m = (v: number) => money(v, q.currency, lang);
  const parts = [translate(lang, 'costs.estimate', { estimate: m(q.estimate) })];
  if (q.capped && q.remaining >= 0) parts.push(translate(lang, 'costs.remaining', { remaining: m(q.remaining) }));
  else if (q.capped) parts.push(translate(lang, 'costs.overCap', { over: m(-q.remaining) }));
  return parts.join(' · ');
}

// The figures the ledger gives with BUDGET_EXCEEDED (amounts to the cent, in the budget's currency).
const PASSED = /^BUDGET_EXCEEDED: (project|espace|turn) cap: spent ([\d.]+), estimate ([\d.]+), cap ([\d.]+) (\w+)$/;
const REACHED = /^BUDGET_EXCEEDED: turn cap: cap ([\d.]+) (\w+) reached$/;

/** A cap's refusal as a sentence of the language with its figures; null for any other text. */
export function budgetSentence(text: string, lang: Lang): string | null {
  const passed = PASSED.exec(text);
  if (passed) {
    const [, which, spent, estimate, cap, currency] = passed;
    const m = (v: string) => money(Number(v), currency, lang);
    const figures = { spent: m(spent), estimate: m(estimate), cap: m(cap) };
    if (which === 'turn') return translate(lang, 'costs.exceededTurn', figures);
    return translate(lang, 'costs.exceeded', { ...figures, which: translate(lang, 'costs.cap.' + which) });
  }
  const reached = REACHED.exec(text);
  if (reached) return translate(lang, 'costs.turnReached', { cap: money(Number(reached[1]), reached[2], lang) });
  return null;
}

// Prices of units this small are shown for a batch, as the services publish them: tokens by the
// million, characters by the thousand. The table stores the price of one unit.
const BATCH: Record<string, number> = { 'token-in': 1e6, 'token-out': 1e6, 'token-cached': 1e6, character: 1e3 };

/** The price shown for a row: per batch of its unit (see BATCH), free of float noise. */
export const shownPrice = (unit: string, price: number) => Number((price * (BATCH[unit] ?? 1)).toPrecision(12));
/** The price of one unit from the one typed for a batch. */
export const unitPrice = (unit: string, shown: number) => Math.max(0, shown) / (BATCH[unit] ?? 1);

/** The day a price table is dated ("YYYY-MM-DD"), written as the language writes dates. */
export function dayText(day: string, lang: Lang): string {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!d) return day;
  const at = new Date(Date.UTC(Number(d[1]), Number(d[2]) - 1, Number(d[3])));
  return new Intl.DateTimeFormat(localeOf(lang), { dateStyle: 'long', timeZone: 'UTC' }).format(at);
}

/** A paid job's estimate, for the jobs list. */
export function jobEstimate(job: Job, lang: string): string {
  return job.estimate ? money(job.estimate, job.currency || 'USD', lang) : '';
}
