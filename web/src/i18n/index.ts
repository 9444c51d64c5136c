import { fr } from './fr';
import { en } from './en';
import { errorSentences } from './errors';
import { readStore, writeStore } from '../storage';

export type Lang = 'fr' | 'en';
export type TextKey = keyof typeof fr;
export type Vars = Record<string, string | number>;
export type Translate = (key: string, vars?: Vars) => string;

// The sentences of the server's error codes are the keys "err.<CODE>".
const errorTable = (i: 0 | 1) =>
  Object.fromEntries(Object.entries(errorSentences).map(([code, texts]) => ['err.' + code, texts[i]]));

const tables: Record<Lang, Record<string, string>> = {
  fr: { ...fr, ...errorTable(0) },
  en: { ...en, ...errorTable(1) },
};

export const LANGS: readonly Lang[] = ['fr', 'en'];

/** Replaces every {{name}} present in vars; unknown placeholders stay visible. */
export function fill(text: string, vars?: Vars): string {
  if (!vars) return text;
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

const pluralRules: Partial<Record<Lang, Intl.PluralRules>> = {};

/**
 * Picks the word of every {{name:singular|plural}} by the number in vars[name], as the language
 * counts (French 0 and 1 are singular, English 1 alone); a form without its number stays visible.
 */
export function pluralize(text: string, vars: Vars | undefined, lang: Lang): string {
  if (!vars || !text.includes('|')) return text;
  const rules = (pluralRules[lang] ??= new Intl.PluralRules(localeOf(lang)));
  return text.replace(/\{\{(\w+):([^|{}]*)\|([^|{}]*)\}\}/g, (whole, name: string, one: string, other: string) => {
    const n = Object.prototype.hasOwnProperty.call(vars, name) ? Number(vars[name]) : NaN;
    if (!Number.isFinite(n)) return whole;
    return rules.select(n) === 'one' ? one : other;
  });
}

/** The text of key in lang, else the French text, else the key itself. */
export function translate(lang: Lang, key: string, vars?: Vars): string {
  const own = tables[lang]?.[key];
  const text = own ?? tables.fr[key] ?? key;
  return fill(pluralize(text, vars, own === undefined ? 'fr' : lang), vars);
}

export function hasText(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(tables.fr, key);
}

export function isLang(v: unknown): v is Lang {
  return v === 'fr' || v === 'en';
}

/** Stored choice, else French for a French-speaking browser, else English. */
export function initialLang(stored: string | null, browserLang: string | undefined): Lang {
  if (isLang(stored)) return stored;
  return (browserLang ?? '').toLowerCase().startsWith('fr') ? 'fr' : 'en';
}

// The current language lives here too, so code outside components (the action runner's error
// notifications) speaks the same language as the page.
let current: Lang = initialLang(readStore('lang'), globalThis.navigator?.language);
const listeners = new Set<(l: Lang) => void>();

export function currentLang(): Lang {
  return current;
}

export function setLang(lang: Lang): void {
  writeStore('lang', lang);
  if (lang === current) return;
  current = lang;
  if (globalThis.document) document.documentElement.lang = lang;
  listeners.forEach((fn) => fn(lang));
}

export function onLangChange(fn: (l: Lang) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export const t: Translate = (key, vars) => translate(current, key, vars);

export function localeOf(lang: Lang): string {
  return lang === 'fr' ? 'fr-FR' : 'en-GB';
}
