// Form state that is not a server document (the audio form, the assistant's composer) kept per
// project while the page lives, so a tab switch does not empty what was typed.
import { useState } from 'preact/hooks';

const kept = new Map<string, unknown>();

export function useKept<T>(key: string, initial: () => T): [T, (next: T | ((cur: T) => T)) => void] {
  const [value, setValue] = useState<T>(() => (kept.has(key) ? (kept.get(key) as T) : initial()));
  const set = (next: T | ((cur: T) => T)) =>
    setValue((cur) => {
      const v = typeof next === 'function' ? (next as (c: T) => T)(cur) : next;
      kept.set(key, v);
      return v;
    });
  return [value, set];
}
