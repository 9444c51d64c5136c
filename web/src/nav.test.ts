import { describe, expect, it } from 'vitest';
import { navOfPath, navPath, shellRequest, type Nav } from './nav';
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

describe('addresses', () => {
  it.each<[Nav, string]>([
    [{ page: 'dashboard' }, '/'],
    [{ page: 'projects' }, '/projects'],
    [{ page: 'jobs' }, '/jobs'],
    [{ page: 'settings' }, '/settings'],
    [{ page: 'project', id: 'lumiere-du-soir' }, '/projects/lumiere-du-soir'],
    [{ page: 'project', id: 'marque/été 2025', tab: 'shots' }, '/projects/marque%2F%C3%A9t%C3%A9%202025/shots'],
  ])('%j is at %s and back', (nav, path) => {
    expect(navPath(nav)).toBe(path);
    expect(navOfPath(path)).toEqual(nav);
  });

  it.each<[string, Nav]>([
    ['', { page: 'dashboard' }],
    ['/projects/', { page: 'projects' }],
    ['/jobs/', { page: 'jobs' }],
    ['/project', { page: 'dashboard' }],
    ['/dashboard', { page: 'dashboard' }],
    ['/projects/a/shots/extra', { page: 'dashboard' }],
    ['/projects/%E0%A4%A', { page: 'projects' }],
    ['/nowhere', { page: 'dashboard' }],
  ])('%s names %j', (path, nav) => {
    expect(navOfPath(path)).toEqual(nav);
  });
});
