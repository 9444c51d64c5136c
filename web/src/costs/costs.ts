import { request, qs } from '../http';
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

/** A paid job's estimate, for the jobs list. */
export function jobEstimate(job: Job, lang: string): string {
  return job.estimate ? money(job.estimate, job.currency || 'USD', lang) : '';
}
