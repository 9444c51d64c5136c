import { describe, expect, it } from 'vitest';
import { historyKey } from './history';

const press = (key: string, mods: string) => ({
  key,
  ctrlKey: mods.includes('ctrl'),
  metaKey: mods.includes('meta'),
  altKey: mods.includes('alt'),
  shiftKey: mods.includes('shift'),
});

describe('historyKey', () => {
  it.each([
    // key, modifiers, on macOS, meaning
    ['z', 'ctrl', false, 'undo'],
    ['Z', 'ctrl shift', false, 'redo'],
    ['z', 'meta', true, 'undo'],
    ['Z', 'meta shift', true, 'redo'],
    ['z', 'meta', false, null], // ⌘ means nothing off macOS…
    ['z', 'ctrl', true, null], // …and Ctrl+Z is not undo on macOS
    ['z', 'ctrl meta', false, null],
    ['z', 'ctrl alt', false, null], // AltGr layouts type characters with Ctrl+Alt
    ['z', '', false, null],
    ['y', 'ctrl', false, null],
  ] as const)('%s with "%s" (mac %s) is %s', (key, mods, mac, want) => {
    expect(historyKey(press(key, mods), mac)).toBe(want);
  });
});
