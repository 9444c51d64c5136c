import { describe, expect, it } from 'vitest';
import { shellRequest } from './nav';
import { initialTheme } from './theme';

describe('desktop shell events', () => {
  it.each<[unknown, ReturnType<typeof shellRequest>]>([
    ['about', { overlay: 'about' }],
    ['settings', { overlay: 'settings' }],
    ['models', { overlay: 'models' }],
    ['jobs', { nav: { page: 'jobs' } }],
    ['dashboard', { nav: { page: 'dashboard' } }],
    ['projects', { nav: { page: 'projects' } }],
    ['project', null],
    ['nowhere', null],
    ['', null],
    [42, null],
    [undefined, null],
  ])('%j', (detail, want) => {
    expect(shellRequest(detail)).toEqual(want);
  });
});

describe('initial theme', () => {
  it.each<[string | null, boolean, string]>([
    ['light', false, 'light'],
    ['dark', true, 'dark'],
    [null, true, 'light'],
    [null, false, 'dark'],
    ['blue', true, 'light'],
  ])('stored %s, system prefers light %s: %s', (stored, light, want) => {
    expect(initialTheme(stored, light)).toBe(want);
  });
});
