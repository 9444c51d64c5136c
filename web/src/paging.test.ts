import { describe, expect, it } from 'vitest';
import { lastPageOffset, pageView } from './paging';

describe('pager', () => {
  it.each([
    ['empty list', 0, 20, 0, { shown: false, from: 0, to: 0, total: 0, prev: null, next: null }],
    ['exactly one page', 0, 20, 20, { shown: false, from: 1, to: 20, total: 20, prev: null, next: null }],
    ['first of two pages', 0, 20, 21, { shown: true, from: 1, to: 20, total: 21, prev: null, next: 20 }],
    ['last, partial page', 20, 20, 21, { shown: true, from: 21, to: 21, total: 21, prev: 0, next: null }],
    ['middle page of 24', 24, 24, 100, { shown: true, from: 25, to: 48, total: 100, prev: 0, next: 48 }],
    ['offset past a list that shrank', 40, 20, 25, { shown: true, from: 21, to: 25, total: 25, prev: 0, next: null }],
    ['offset not on a page boundary', 5, 20, 30, { shown: true, from: 6, to: 25, total: 30, prev: 0, next: 25 }],
  ])('%s', (_, offset, limit, total, want) => {
    expect(pageView(offset, limit, total)).toEqual(want);
  });

  it.each([
    [20, 0, 0],
    [20, 1, 0],
    [20, 20, 0],
    [20, 21, 20],
    [24, 49, 48],
  ])('with %i a page and %i rows the last page starts at %i', (limit, total, want) => {
    expect(lastPageOffset(limit, total)).toBe(want);
  });
});
