// The window's look: the chosen theme (system, light or dark), the mode shown
// now and the accent colour, applied to the document's root element.
import { setSetting, settings } from './settings.svelte';

export type ThemeMode = 'system' | 'light' | 'dark';
export type Accent = 'jade' | 'blue';

/** The mode the entry page was served with, before the settings have answered. */
function servedMode(): ThemeMode {
  const m = typeof document === 'undefined' ? undefined : document.documentElement.dataset.themeMode;
  return m === 'light' || m === 'dark' ? m : 'system';
}

function initial() {
  return {
    mode: servedMode(),
    dark: false,
    accent: 'jade' as Accent,
  };
}

const state = $state(initial());
export const theme: Readonly<ReturnType<typeof initial>> = state;

function systemDark(): boolean {
  return typeof matchMedia !== 'undefined' && matchMedia('(prefers-color-scheme: dark)').matches;
}

/**
 * Sets the root element's theme, accent, system and text scale from the store
 * and the settings; `animate` fades the colours over.
 */
export function applyTheme(animate = false) {
  state.dark = state.mode === 'dark' || (state.mode === 'system' && systemDark());
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.dataset.theme = state.dark ? 'dark' : 'light';
  root.dataset.app = 'note';
  if (state.accent === 'blue') root.dataset.accent = 'azul';
  else delete root.dataset.accent;
  root.dataset.os = settings.info?.os || 'linux';
  const scale = Number(settings.values.textScale);
  root.style.setProperty('zoom', scale && scale !== 100 ? String(scale / 100) : '');
  if (animate) {
    root.classList.add('theme-anim');
    setTimeout(() => root.classList.remove('theme-anim'), 300);
  }
}

/** Takes the theme and accent from the settings and applies them. */
export function loadTheme() {
  state.mode = settings.values.theme || 'system';
  state.accent = settings.values.accent || 'jade';
  applyTheme();
}

/** Applies the theme again whenever the system switches between light and dark. */
export function followSystemTheme() {
  if (typeof matchMedia !== 'undefined')
    matchMedia('(prefers-color-scheme: dark)').addEventListener?.('change', () => applyTheme(true));
}

/** Chooses the theme, keeps it in the settings and applies it. */
export function setTheme(mode: ThemeMode) {
  state.mode = mode;
  void setSetting('theme', mode);
  applyTheme(true);
}

/** Switches between light and dark from the mode shown now. */
export function flipTheme() {
  setTheme(state.dark ? 'light' : 'dark');
}

export function setAccent(accent: Accent) {
  state.accent = accent;
  void setSetting('accent', accent);
  applyTheme(true);
}

/** Back to the first state (tests). */
export function resetTheme() {
  Object.assign(state, initial());
}
