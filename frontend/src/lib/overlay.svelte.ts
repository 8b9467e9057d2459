// What opens over the window besides dialogs: the context menu and the
// command palette with its text.

export interface MenuItem {
  label?: string;
  icon?: string;
  dot?: string;
  emoji?: string;
  check?: boolean;
  key?: string;
  sub?: MenuItem[];
  run?: () => void;
  sep?: boolean;
  heading?: string;
  danger?: boolean;
  disabled?: boolean;
}

export interface OpenMenu { x: number; y: number; items: MenuItem[]; minWidth?: number }

export const overlay = $state({
  menu: null as OpenMenu | null,
  palette: false,
  paletteText: '',
});

/** Opens a context menu at window coordinates. */
export function menuAt(x: number, y: number, items: MenuItem[], minWidth?: number) {
  overlay.menu = minWidth ? { x, y, items, minWidth } : { x, y, items };
}

export function openMenu(menu: OpenMenu) {
  overlay.menu = menu;
}

export function closeMenu() {
  overlay.menu = null;
}

export function openPalette() {
  overlay.palette = true;
}

export function togglePalette() {
  overlay.palette = !overlay.palette;
}

/** Closes the palette; `forget` also clears the text it keeps for next time. */
export function closePalette(forget = false) {
  overlay.palette = false;
  if (forget) overlay.paletteText = '';
}

export function setPaletteText(text: string) {
  overlay.paletteText = text;
}

/** Closes everything (tests). */
export function resetOverlay() {
  Object.assign(overlay, { menu: null, palette: false, paletteText: '' });
}
