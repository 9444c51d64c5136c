// The server's bounds on numbers (records.ts, from its table), checked in the forms before sending.
import { numberBounds, type NumberField } from '../records';
import type { Translate } from '../i18n';
import type { Montage } from './model';

/** Whether value breaks the bound of field, as the server judges it. */
export function outOfBounds(field: NumberField, value: number): boolean {
  const b = numberBounds[field];
  if (!Number.isFinite(value)) return true;
  if (b.zeroAllowed && value === 0) return false;
  if (value < b.min || value > b.max) return true;
  if (b.integer && value !== Math.floor(value)) return true;
  return b.even && value % 2 !== 0;
}

/** What the field allows, in the interface's language. */
export function boundText(field: NumberField, t: Translate): string {
  const b = numberBounds[field];
  return t(b.even ? 'common.boundEven' : 'common.bound', { min: b.min, max: b.max, unit: b.unit ? ` ${b.unit}` : '' });
}

/** The montage's numbers that break their bounds: the field and the clip it belongs to. */
export function montageFaults(m: Montage): { field: NumberField; index?: number }[] {
  const out: { field: NumberField; index?: number }[] = [];
  for (const f of ['width', 'height', 'fps', 'loudness'] as const)
    if (outOfBounds(`montage.${f}`, m[f])) out.push({ field: `montage.${f}` });
  m.clips.forEach((c, index) => {
    for (const f of ['duration', 'trim'] as const)
      if (outOfBounds(`montage.clips.${f}`, c[f])) out.push({ field: `montage.clips.${f}`, index });
  });
  m.audio.forEach((a, index) => {
    for (const f of ['at', 'trim', 'length', 'volume', 'fadeIn', 'fadeOut'] as const) {
      if (outOfBounds(`montage.audio.${f}`, a[f])) out.push({ field: `montage.audio.${f}`, index });
    }
  });
  return out;
}
