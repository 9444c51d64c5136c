import { budgetSentence } from './costs/costs';
import { currentLang, hasText, type Translate } from './i18n';

function parts(err: unknown): { code: string; message: string } {
  if (typeof err === 'string') return { code: err, message: err };
  if (err && typeof err === 'object') {
    const { code, message } = err as { code?: unknown; message?: unknown };
    return { code: typeof code === 'string' ? code : '', message: typeof message === 'string' ? message : '' };
  }
  return { code: '', message: err == null ? '' : String(err) };
}

/**
 * Turns an error into a sentence for the user. The first word of the code (cut at the first colon
 * or space) picks a dedicated text "err.<WORD>" when one exists; its {{arg}} is the rest of the
 * code, or else what follows the first colon of the message; {{arg1}}, {{arg2}}… are the words of
 * that rest one by one. Anything else is shown whole inside
 * "common.error". Takes an API error, a job's error text, or anything thrown.
 */
export function errorText(err: unknown, t: Translate): string {
  const { code, message } = parts(err);
  const source = code || message;
  // A cap's refusal carries figures, written as the language writes amounts.
  const budget = budgetSentence(message, currentLang()) ?? budgetSentence(source, currentLang());
  if (budget) return budget;
  const cut = source.search(/[: ]/);
  const word = cut < 0 ? source : source.slice(0, cut);
  const key = 'err.' + word;
  if (word && hasText(key)) {
    // An API error carries the bare code and its words in the message ("CODE:256:1048576").
    const fromCode = cut < 0 ? '' : source.slice(cut + 1);
    const colon = message.indexOf(':');
    const rest = fromCode || (colon < 0 ? '' : message.slice(colon + 1).trim());
    const words = rest.split(/[:\s]+/).filter(Boolean);
    const arg = fromCode ? words.join(' ') : rest;
    const each = Object.fromEntries(words.map((w, i) => ['arg' + (i + 1), w]));
    return t(key, { ...each, arg });
  }
  return t('common.error', { msg: message || code });
}
