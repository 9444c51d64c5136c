import { describe, expect, it } from 'vitest';
import { budgetSentence, dayText, money, quoteText, shownPrice, spendingOf, unitPrice, type CostReport } from './costs';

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
      'Coût estimé : 1,50 € · dépasserait un plafond de dépenses, de 0,30 € de trop',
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

describe('budgetSentence', () => {
  const cases: [string, 'fr' | 'en', string | null][] = [
    [
      'BUDGET_EXCEEDED: project cap: spent 0.25, estimate 0.25, cap 0.40 USD',
      'fr',
      'Cet appel payant dépasserait le plafond du projet : 0,25 $US dépensés ce mois-ci, 0,25 $US estimés pour cet appel, plafond de 0,40 $US. Relevez le plafond dans les Réglages ou attendez le mois prochain.',
    ],
    [
      'BUDGET_EXCEEDED: espace cap: spent 12.00, estimate 0.04, cap 12.00 EUR',
      'en',
      'This paid call would pass the espace cap: €12.00 spent this month, €0.04 estimated for this call, cap €12.00. Raise the cap in Settings or wait for next month.',
    ],
    [
      'BUDGET_EXCEEDED: turn cap: spent 0.90, estimate 0.25, cap 1.00 USD',
      'en',
      "This paid call would pass the assistant turn's cap: $0.90 spent in this turn, $0.25 estimated for this call, cap $1.00. Raise the cap in Settings or go on in a new turn.",
    ],
    [
      'BUDGET_EXCEEDED: turn cap: cap 0.50 USD reached',
      'fr',
      "Ce tour de l'assistant a atteint son plafond de 0,50 $US et s'est arrêté. Relevez le plafond dans les Réglages ou continuez dans un nouveau tour.",
    ],
    ['BUDGET_EXCEEDED', 'fr', null],
    ['PROJECT_NOT_FOUND: project cap: spent 1, estimate 1, cap 1 USD', 'en', null],
  ];
  it.each(cases)('%s (%s)', (text, lang, want) => {
    const got = budgetSentence(text, lang);
    expect(got === null ? null : plain(got)).toBe(want);
  });
});

describe('price table batches', () => {
  const cases: [string, number, number][] = [
    ['token-in', 0.00000125, 1.25], // no float noise: 1.2499999999999998 would show
    ['token-cached', 5e-7, 0.5],
    ['character', 0.0001, 0.1],
    ['image', 0.25, 0.25],
    ['second', 0.022, 0.022],
  ];
  it.each(cases)('%s: %s a unit shows as %s', (unit, price, shown) => {
    expect(shownPrice(unit, price)).toBe(shown);
    expect(unitPrice(unit, shown)).toBeCloseTo(price, 15);
  });
  it('never stores a negative price', () => {
    expect(unitPrice('token-out', -3)).toBe(0);
  });
});
