// The shell's window operations on the current window. In the native window
// they move, minimise, maximise and close it; in a browser tab there is no
// window to act on: these calls fail, and `probe` says so, so that the title
// bar draws no window buttons there.
import { cmd } from './api';

type WindowOp = 'minimize' | 'toggle_maximize' | 'close' | 'is_maximized' | 'start_dragging';
const op = (name: WindowOp) => cmd(`plugin:window|${name}`, { label: 'main' });

export function windowControls() {
  return {
    minimize: () => op('minimize').catch(() => {}),
    toggleMaximize: () => op('toggle_maximize').catch(() => {}),
    close: () => op('close').catch(() => {}),
    isMaximized: () => op('is_maximized').then((v) => v === true, () => false),
    /** Whether the window is maximized; null when there is no window (a browser tab). */
    probe: () => op('is_maximized').then((v): boolean | null => v === true, () => null),
    // A left press on a drag region itself (not on a button inside it) moves
    // the window.
    drag: (e: MouseEvent) => {
      const el = e.target as HTMLElement | null;
      if (e.button !== 0 || !el || !el.hasAttribute('data-drag-region')) return;
      op('start_dragging').catch(() => {});
    },
  };
}
