import { describe, expect, it } from 'vitest';
import { nextItem, placeMenu, placeSubmenu } from './menu';

describe('menu layer', () => {
  it('keeps a menu inside the window', () => {
    expect(placeMenu(990, 790, 236, 300, 1000, 800)).toEqual({ x: 1000 - 8 - 236, y: 800 - 8 - 300 });
    expect(placeMenu(-5, 0, 236, 100, 1000, 800)).toEqual({ x: 4, y: 4 });
    expect(placeMenu(100, 100, 236, 100, 1000, 800)).toEqual({ x: 100, y: 100 });
  });
  it('opens a submenu on the left when it would not fit on the right', () => {
    expect(placeSubmenu({ left: 100, right: 336, top: 50 }, 200, 100, 100, 1000, 800)).toEqual({ x: 332, y: 44 });
    expect(placeSubmenu({ left: 700, right: 936, top: 50 }, 200, 100, 700, 1000, 800)).toEqual({ x: 504, y: 44 });
  });
  it('arrow keys skip separators, headings and disabled items and wrap', () => {
    const run = () => {};
    const items = [{ label: 'h' }, { label: 'a', run }, { sep: true }, { label: 'b', run, disabled: true }, { label: 'c', run }];
    expect(nextItem(items, -1, 1)).toBe(1);
    expect(nextItem(items, 1, 1)).toBe(4);
    expect(nextItem(items, 4, 1)).toBe(1);
    expect(nextItem(items, 1, -1)).toBe(4);
    expect(nextItem([{ sep: true }], 0, 1)).toBe(-1);
  });
});
