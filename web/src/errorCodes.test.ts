import { describe, expect, it } from 'vitest';
import { errorSentences } from './i18n/errors';
import { translate } from './i18n';

// The server's code table as the build exports it, and the server's sources.
interface Entry {
  constant: string;
  code: string;
  status: number;
  family: boolean;
}
const exported = import.meta.glob('./generated/error-codes.json', { query: '?raw', import: 'default', eager: true });
const table: Entry[] = JSON.parse(Object.values(exported)[0] as string);
const sources = Object.entries(
  import.meta.glob('../../src/**/*.{cpp,h}', { query: '?raw', import: 'default', eager: true }) as Record<
    string,
    string
  >,
).filter(([path]) => !/_test\.cpp$|\/core\/codes\.(h|cpp)$|\/error_codes_json\.cpp$/.test(path));

// Used: a call site names the constant. Documented: a header's comment says an operation
// returns the code (a family as "HTTP_<status>").
const used = (e: Entry) => sources.some(([, text]) => new RegExp(`codes::${e.constant}\\b`).test(text));
const documented = (e: Entry) =>
  sources.some(
    ([path, text]) =>
      path.endsWith('.h') && text.split('\n').some((l) => /\/\/.*"/.test(l) && l.includes(`"${e.code}`)),
  );

const placeholders = (s: string) => [...s.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe('error codes', () => {
  it('are read from the exported table', () => {
    expect(table.length).toBeGreaterThan(0);
    expect(sources.length).toBeGreaterThan(0);
    expect(table.find((e) => e.code === 'PROJECT_NOT_FOUND')).toMatchObject({
      constant: 'kProjectNotFound',
      status: 404,
    });
  });

  it.each(table.map((e) => [e.code, e] as const))('%s is reachable or documented', (_code, e) => {
    expect(used(e) || documented(e)).toBe(true);
  });

  it.each(table.map((e) => [e.code] as const))('%s has a sentence in both languages', (code) => {
    const texts = errorSentences[code];
    expect(texts, code).toBeDefined();
    const [fr, en] = texts;
    expect(fr.trim()).not.toBe('');
    expect(en.trim()).not.toBe('');
    expect(placeholders(en)).toEqual(placeholders(fr));
    expect(translate('fr', 'err.' + code)).toBe(fr);
    expect(translate('en', 'err.' + code)).toBe(en);
  });

  it('have no sentence left for a code the server no longer has', () => {
    const codes = new Set(table.map((e) => e.code));
    expect(Object.keys(errorSentences).filter((c) => !codes.has(c))).toEqual([]);
  });
});
