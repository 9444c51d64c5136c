import { readStore, writeStore } from './storage';

export type Theme = 'light' | 'dark';

/** Stored choice, else the system's: light only when it asks for light. */
export function initialTheme(stored: string | null, prefersLight: boolean): Theme {
  if (stored === 'light' || stored === 'dark') return stored;
  return prefersLight ? 'light' : 'dark';
}

export function systemPrefersLight(): boolean {
  return globalThis.matchMedia?.('(prefers-color-scheme: light)').matches ?? false;
}

export function applyTheme(theme: Theme): void {
  document.documentElement.dataset.theme = theme;
}

export function loadTheme(): Theme {
  return initialTheme(readStore('theme'), systemPrefersLight());
}

export function saveTheme(theme: Theme): void {
  writeStore('theme', theme);
  applyTheme(theme);
}
