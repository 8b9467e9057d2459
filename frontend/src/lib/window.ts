// The shell's window operations on the current window. In the native window
// they move, minimise, maximise and close it; in a browser tab these calls
// fail and the title bar's window buttons (drawn only with the custom title
// bar) do nothing.
import { cmd } from './api';

type WindowOp = 'minimize' | 'toggle_maximize' | 'close' | 'is_maximized' | 'start_dragging';
const op = (name: WindowOp) => cmd(`plugin:window|${name}`, { label: 'main' });

export function windowControls() {
  return {
    minimize: () => op('minimize').catch(() => {}),
    toggleMaximize: () => op('toggle_maximize').catch(() => {}),
    close: () => op('close').catch(() => {}),
    isMaximized: () => op('is_maximized').then((v) => v === true, () => false),
    // A left press on a drag region itself (not on a button inside it) moves
    // the window.
    drag: (e: MouseEvent) => {
      const el = e.target as HTMLElement | null;
      if (e.button !== 0 || !el || !el.hasAttribute('data-drag-region')) return;
      op('start_dragging').catch(() => {});
    },
  };
}
