import { describe, expect, it } from 'vitest';
import {
  formatComponentSize,
  formatDate,
  formatDuration,
  formatFileSize,
  formatFps,
  formatGigabytes,
  formatNumber,
  labelled,
} from './format';

// Intl separates French thousands with a narrow no-break space; compare on plain spaces.
const plain = (s: string) => s.replace(/[\u202f\u00a0]/g, ' ');

describe('formats', () => {
  it('writes dates as medium date and short time per language', () => {
    const d = new Date(2025, 2, 7, 14, 5); // local time, so the expected text is zone-free
    expect(plain(formatDate(d, 'fr'))).toBe('7 mars 2025, 14:05');
    expect(plain(formatDate(d.toISOString(), 'en'))).toBe('7 Mar 2025, 14:05');
  });

  it.each(['0001-01-01T00:00:00Z', '', null, undefined, 'not a date'])('writes a dash for the unset time %s', (v) => {
    expect(formatDate(v, 'fr')).toBe('—');
  });

  it.each<[number, 'fr' | 'en', number | undefined, string]>([
    [1234.56, 'fr', undefined, '1 234,6'],
    [1234.56, 'en', undefined, '1,234.6'],
    [2, 'fr', undefined, '2'],
    [0.456, 'en', 2, '0.46'],
    [12.04, 'fr', 0, '12'],
  ])('number %d in %s with %s decimals is %s', (n, lang, dec, want) => {
    expect(plain(formatNumber(n, lang, dec))).toBe(want);
  });

  it.each<[number, string]>([
    [0, '0 s'],
    [5.5, '5,5 s'],
    [42, '42 s'],
    [59.96, '1 min 00 s'],
    [60, '1 min 00 s'],
    [65, '1 min 05 s'],
    [125.4, '2 min 05 s'],
    [3599.6, '60 min 00 s'],
    [-3, '0 s'],
  ])('duration %d s is %s', (s, want) => {
    expect(formatDuration(s, 'fr')).toBe(want);
  });

  it.each<[number, 'fr' | 'en', string]>([
    [41, 'fr', '41 Go'],
    [1.5, 'fr', '1,5 Go'],
    [1, 'en', '1 GB'],
    [0.999, 'fr', '999 Mo'],
    [0.05, 'en', '50 MB'],
    [0.07, 'fr', '70 Mo'],
  ])('component size %d GB in %s is %s', (gb, lang, want) => {
    expect(formatComponentSize(gb, lang)).toBe(want);
  });

  it.each<[number, 'fr' | 'en', string]>([
    [12_345_678, 'fr', '12,3 Mo'],
    [12_345_678, 'en', '12.3 MB'],
    [0, 'fr', '0,0 Mo'],
    [2_500_000_000, 'en', '2,500.0 MB'],
  ])('file size %d bytes in %s is %s', (b, lang, want) => {
    expect(formatFileSize(b, lang)).toBe(want);
  });

  // Each language writes its own units: a French unit on an English screen is a defect.
  it.each<[string, (lang: 'fr' | 'en') => string, string, string]>([
    ['gigabytes', (l) => formatGigabytes(2.54, l), '2,5 Go', '2.5 GB'],
    ['frame rate', (l) => formatFps(30, l), '30 i/s', '30 fps'],
    ['fractional frame rate', (l) => formatFps(29.97, l), '29,97 i/s', '29.97 fps'],
  ])('%s in French and English', (_, format, fr, en) => {
    expect(format('fr')).toBe(fr);
    expect(format('en')).toBe(en);
  });

  it('punctuates a label per language', () => {
    expect(plain(labelled('Durée totale', '6 s', 'fr'))).toBe('Durée totale : 6 s');
    expect(labelled('Total length', '6 s', 'en')).toBe('Total length: 6 s');
  });
});
