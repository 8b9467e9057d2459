// How people are drawn without a picture (initials on a colour chosen from
// their id or name), and the pictures the back end has for the active
// account's people.
import { cmd } from './api';

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '?';
  const first = [...words[0]][0] ?? '';
  const last = words.length > 1 ? [...words[words.length - 1]][0] ?? '' : '';
  return (first + last).toUpperCase();
}

const AV_COLORS = ['#0E7C61', '#AE2C77', '#5F52CB', '#B63600', '#1164CC', '#935A00', '#037687', '#606369'];
export function avColor(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return AV_COLORS[Math.abs(h) % 8];
}

const state = $state({ map: {} as Record<string, { small: string; large: string }> });
/** The pictures by user id, small and large. */
export const avatars: Readonly<typeof state> = state;
let timer: ReturnType<typeof setTimeout> | null = null;

export async function loadAvatars() {
  try { state.map = (await cmd('avatars_view')) ?? {}; } catch { /* pictures are optional */ }
}

/** Reads the pictures again shortly, once for a burst of team changes. */
export function scheduleAvatars() {
  if (timer) return;
  timer = setTimeout(() => { timer = null; void loadAvatars(); }, 400);
}

/** Forgets the pictures and any pending read (tests). */
export function resetAvatars() {
  if (timer) clearTimeout(timer);
  timer = null;
  state.map = {};
}
