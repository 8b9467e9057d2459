// The shell's window operations on the current window. The loopback shell has
// no native window yet: in a browser tab these calls fail and the title bar's
// window buttons (drawn only with the custom title bar) do nothing.
import { call } from './bridge';

const op = (name: string) => call(`plugin:window|${name}`, { label: 'main' });

export function windowControls() {
  return {
    minimize: () => op('minimize').catch(() => {}),
    toggleMaximize: () => op('toggle_maximize').catch(() => {}),
    close: () => op('close').catch(() => {}),
    isMaximized: () => op('is_maximized').then((v) => v === true, () => false),
  };
}
