// Browser storage keys of the interface. Access is guarded: a web view with storage disabled
// (or a full quota) must not break the page, it only loses the remembered choice.
export type StoreKey = 'lang' | 'theme' | 'sidebar';

export function readStore(key: StoreKey): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStore(key: StoreKey, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    /* remembered for this page only */
  }
}
