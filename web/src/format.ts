import { localeOf, type Lang } from './i18n';

// A formatter is costly to make and cheap to use: a film's thousand rows share one per form.
const formatters = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();
function numberFormat(lang: Lang, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const key = `n|${lang}|${JSON.stringify(options)}`;
  let f = formatters.get(key) as Intl.NumberFormat | undefined;
  if (!f) formatters.set(key, (f = new Intl.NumberFormat(localeOf(lang), options)));
  return f;
}
function dateFormat(lang: Lang): Intl.DateTimeFormat {
  const key = `d|${lang}`;
  let f = formatters.get(key) as Intl.DateTimeFormat | undefined;
  if (!f)
    formatters.set(key, (f = new Intl.DateTimeFormat(localeOf(lang), { dateStyle: 'medium', timeStyle: 'short' })));
  return f;
}

// Readers treat Go-style zero times (year 1) as "never set".
function parseTime(value: string | number | Date | null | undefined): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime()) || d.getUTCFullYear() <= 1) return null;
  return d;
}

/** Medium date and short time; "—" for a missing or zero time. */
export function formatDate(value: string | number | Date | null | undefined, lang: Lang): string {
  const d = parseTime(value);
  if (!d) return '—';
  return dateFormat(lang).format(d);
}

export function formatNumber(n: number, lang: Lang, maxDecimals = 1): string {
  if (!Number.isFinite(n)) return '—';
  return numberFormat(lang, { maximumFractionDigits: maxDecimals }).format(n);
}

/** "3 min 05 s" from a minute up, else "42 s". */
export function formatDuration(seconds: number, lang: Lang): string {
  if (!Number.isFinite(seconds) || seconds < 0) seconds = 0;
  const rounded = Math.round(seconds * 10) / 10;
  if (rounded < 60) return `${formatNumber(rounded, lang, 1)} s`;
  const whole = Math.round(seconds);
  const min = Math.floor(whole / 60);
  const sec = whole % 60;
  return `${formatNumber(min, lang, 0)} min ${String(sec).padStart(2, '0')} s`;
}

// French writes octets (Go, Mo); English writes bytes (GB, MB).
const UNITS: Record<Lang, { gb: string; mb: string; fps: string }> = {
  fr: { gb: 'Go', mb: 'Mo', fps: 'i/s' },
  en: { gb: 'GB', mb: 'MB', fps: 'fps' },
};

/** Gigabytes with up to the given decimals and the language's unit: "2,5 Go", "2.5 GB". */
export function formatGigabytes(gigabytes: number, lang: Lang, maxDecimals = 1): string {
  return `${formatNumber(gigabytes, lang, maxDecimals)} ${UNITS[lang].gb}`;
}

/** Size of a component given in gigabytes: "2,5 Go" from 1 GB, else whole megabytes "50 Mo". */
export function formatComponentSize(gigabytes: number, lang: Lang): string {
  if (gigabytes >= 1) return formatGigabytes(gigabytes, lang, 1);
  return `${formatNumber(Math.round(gigabytes * 1000), lang, 0)} ${UNITS[lang].mb}`;
}

/** Size of a file given in bytes, in megabytes with one decimal: "12,3 Mo", "12.3 MB". */
export function formatFileSize(bytes: number, lang: Lang): string {
  const mb = bytes / 1e6;
  return `${numberFormat(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(mb)} ${UNITS[lang].mb}`;
}

/** A frame rate: "30 i/s", "30 fps". */
export function formatFps(fps: number, lang: Lang): string {
  return `${formatNumber(fps, lang, 3)} ${UNITS[lang].fps}`;
}

/** A label and its value as the language punctuates them: "Durée totale : 6 s", "Total length: 6 s". */
export function labelled(label: string, value: string, lang: Lang): string {
  return lang === 'fr' ? `${label}\u00a0: ${value}` : `${label}: ${value}`;
}

/** A percentage given from 0 to 100, without decimals, as the locale writes it ("42 %", "42%"). */
export function formatPercent(pct: number, lang: Lang): string {
  if (!Number.isFinite(pct)) return '—';
  return numberFormat(lang, { style: 'percent', maximumFractionDigits: 0 }).format(pct / 100);
}
