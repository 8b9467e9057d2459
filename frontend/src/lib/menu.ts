// Placement and keyboard rules of the context-menu layer.
import type { MenuItem } from './overlay.svelte';

/** Keeps a menu of size w × h at (x, y) 4 px from the top and left, 8 px from the right and bottom. */
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  return {
    x: Math.max(4, Math.min(x, winW - 8 - w)),
    y: Math.max(4, Math.min(y, winH - 8 - h)),
  };
}

/** A submenu beside its item: right edge − 4 px, or on the left of the menu when it would not fit. */
export function placeSubmenu(item: { left: number; right: number; top: number }, w: number, h: number,
                             menuLeft: number, winW: number, winH: number) {
  let x = item.right - 4;
  if (x + w > winW - 8) x = menuLeft - w + 4;
  const y = Math.max(4, Math.min(item.top - 6, winH - 8 - h));
  return { x, y };
}

const selectable = (i: MenuItem) => !i.sep && i.heading === undefined && !!(i.run || i.sub?.length) && !i.disabled;

/** The next highlighted index (step ±1), wrapping and skipping what cannot be chosen; -1 when none. */
export function nextItem(items: MenuItem[], from: number, step: 1 | -1): number {
  const n = items.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + step * k) % n) + n) % n;
    if (selectable(items[i])) return i;
  }
  return -1;
}
