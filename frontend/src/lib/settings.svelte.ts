// What the back end says of itself when the window starts (`info`: system,
// version, keyring, data folder…) and the user's settings (`values`), which
// change through `setSetting` only.
import { cmd, type AppInfo, type Settings } from './api';
import { fail } from './errors';

function initial() {
  return {
    info: null as AppInfo | null,
    values: {} as Settings,
  };
}

const state = $state(initial());
export const settings: Readonly<ReturnType<typeof initial>> = state;

/** Takes the back end's description and the settings it answered at start. */
export function loadSettings(info: AppInfo | null) {
  state.info = info;
  state.values = info?.settings ?? {};
}

/** Changes one setting at once and keeps it; the back end's answer holds all of them. */
export async function setSetting<K extends keyof Settings & string>(key: K, value: Settings[K]) {
  state.values = { ...state.values, [key]: value };
  try {
    const all = await cmd('set_settings', { patch: { [key]: value } });
    if (all !== null && all !== undefined) state.values = all;
  } catch (e) {
    fail(e);
  }
}

/** Back to the first state (tests). */
export function resetSettings() {
  Object.assign(state, initial());
}
