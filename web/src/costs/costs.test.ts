import { describe, expect, it } from 'vitest';
import { dayText, money, quoteText, spendingOf, type CostReport } from './costs';

// Intl separates a French amount from its currency with a narrow no-break space.
const plain = (s: string) => s.replace(/[\u202f\u00a0]/g, ' ');

describe('quoteText', () => {
  const cases: [string, Parameters<typeof quoteText>[0], 'fr' | 'en', string][] = [
    [
      'room left',
      { estimate: 0.25, remaining: 4.75, capped: true, currency: 'USD' },
      'fr',
      'Coût estimé : 0,25 $US · il restera 4,75 $US sous les plafonds de dépenses',
    ],
    [
      'room left',
      { estimate: 0.25, remaining: 4.75, capped: true, currency: 'USD' },
      'en',
      'Estimated cost: $0.25 · $4.75 left under the spending caps after it',
    ],
    [
      'over a cap',
      { estimate: 1.5, remaining: -0.3, capped: true, currency: 'EUR' },
      'fr',
      'Coût estimé : 1,50 € · dépasserait un plafond de dépenses de 0,30 €',
    ],
    [
      'over a cap',
      { estimate: 1.5, remaining: -0.3, capped: true, currency: 'EUR' },
      'en',
      'Estimated cost: €1.50 · would pass a spending cap by €0.30',
    ],
    // Without a cap the remainder means nothing and is not shown.
    ['no cap', { estimate: 0.04, remaining: -0.04, capped: false, currency: 'USD' }, 'en', 'Estimated cost: $0.04'],
    [
      'exactly at the cap',
      { estimate: 0.3, remaining: 0, capped: true, currency: 'USD' },
      'en',
      'Estimated cost: $0.30 · $0.00 left under the spending caps after it',
    ],
  ];
  it.each(cases)('%s (%s)', (_, q, lang, want) => {
    expect(plain(quoteText(q, lang))).toBe(want);
  });
});

describe('money and dates', () => {
  it('shows a fraction of a cent as under a cent, and an unknown currency by its code', () => {
    expect(money(0.001, 'USD', 'en')).toBe('< $0.01');
    expect(money(0, 'USD', 'en')).toBe('$0.00');
    expect(money(2, 'XX', 'en')).toBe('2.00 XX');
  });
  it('writes the price table date in each language, a malformed one as it is', () => {
    expect(dayText('2025-06-01', 'fr')).toBe('1 juin 2025');
    expect(dayText('2025-06-01', 'en')).toBe('1 June 2025');
    expect(dayText('juin', 'fr')).toBe('juin');
  });
});

describe('spendingOf', () => {
  const report = (kind: string, s: Partial<CostReport['standing']>) =>
    ({
      kind,
      standing: {
        month: '2027-01',
        currency: 'USD',
        projectSpent: 2,
        projectCap: 0,
        espaceSpent: 7,
        espaceCap: 0,
        ...s,
      },
    }) as CostReport;
  it('measures a page against the cap that applies to it', () => {
    expect(spendingOf(report('espace', { espaceCap: 10 }))).toEqual({ spent: 7, cap: 10 });
    expect(spendingOf(report('projet', { projectCap: 5, espaceCap: 10 }))).toEqual({ spent: 2, cap: 5 });
    expect(spendingOf(report('projet', { espaceCap: 10 }))).toEqual({ spent: 2, cap: 10 });
    expect(spendingOf(report('projet', {}))).toEqual({ spent: 2, cap: 0 });
  });
});
