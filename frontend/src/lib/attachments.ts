// Attachments of a page: their addresses, the blocks made for them, sizes,
// voice-note waveforms, and which files the editor refuses to open.

import { launchToken } from './bridge';

/** Where attachments load from: the native window serves its own "att" scheme; a browser tab asks this origin's "/att/" path with the launch token. */
export interface AttHost { native: boolean; origin: string; token: string }

function thisHost(): AttHost {
  const native = typeof navigator !== 'undefined' && /\bPlumwick\b/.test(navigator.userAgent);
  return { native, origin: typeof location === 'undefined' ? '' : location.origin, token: launchToken() };
}

/** The address the web view loads an attachment's bytes from. */
export function attUrl(os: string, account: string, page: string, att: string, rev = 0, host: AttHost = thisHost()): string {
  const path = [account, page, att].map(encodeURIComponent).join('/');
  const query = [host.native ? '' : `t=${encodeURIComponent(host.token)}`, rev ? `r=${rev}` : ''].filter(Boolean).join('&');
  const base = !host.native ? `${host.origin}/att/` : os === 'windows' ? 'http://att.localhost/' : 'att://localhost/';
  return base + path + (query ? `?${query}` : '');
}

/** The block an added attachment becomes, by its type. */
export function attachmentSpec(res: { id: string; mime?: string | null }): { t: string; a: { att: string } } {
  const mime = String(res.mime ?? '');
  const t = mime.startsWith('image/') ? 'image' : mime.startsWith('audio/') ? 'audio' : 'file';
  return { t, a: { att: res.id } };
}

export function toBase64(bytes: Uint8Array): string {
  let bin = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) bin += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(bin);
}

export function fromBase64(text: string): Uint8Array {
  try {
    const bin = atob(text);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return new Uint8Array(0);
  }
}

/** Largest value per bucket, divided by the largest of all (at least 0.01). */
export function buckets(levels: ArrayLike<number>, n: number): number[] {
  const out: number[] = new Array(n).fill(0);
  if (!levels.length) return out;
  for (let i = 0; i < levels.length; i++) {
    const b = Math.min(n - 1, Math.floor((i * n) / levels.length));
    out[b] = Math.max(out[b], levels[i]);
  }
  const top = Math.max(0.01, ...out);
  return out.map((v) => v / top);
}

/** The 64 bars of an audio block's waveform. */
export function waveBars(wave: unknown): number[] {
  const bytes = typeof wave === 'string' && wave ? fromBase64(wave) : new Uint8Array(0);
  if (!bytes.length) return Array.from({ length: 64 }, (_, i) => 0.25 + 0.2 * Math.abs(Math.sin(1.7 * i)));
  return buckets(bytes, 64).map((v) => Math.max(0.08, v));
}

/** The recorded peaks as the `wave` attribute: 64 levels 0..255 in base64. */
export function encodeWave(peaks: number[]): string {
  if (!peaks.length) return '';
  return toBase64(Uint8Array.from(buckets(peaks, 64).map((v) => Math.round(Math.min(1, v) * 255))));
}

// Programs and scripts that the system would run rather than show.
const EXECUTABLE = new Set([
  'exe', 'com', 'bat', 'cmd', 'msi', 'msp', 'scr', 'pif', 'cpl', 'hta', 'jar', 'js', 'jse', 'vbs', 'vbe', 'wsf', 'wsh',
  'ps1', 'psm1', 'lnk', 'reg', 'inf', 'sh', 'bash', 'zsh', 'csh', 'ksh', 'command', 'run', 'bin', 'app', 'appimage',
  'deb', 'rpm', 'pkg', 'dmg', 'desktop', 'py', 'pyw', 'pl', 'rb', 'apk', 'gadget', 'msc', 'application', 'url',
]);

/** Whether opening the file with the system's handler could run it. */
export function isExecutable(name: string | undefined, mime?: string | null): boolean {
  const m = String(mime ?? '').toLowerCase();
  if (/x-(ms)?dos(-)?exec|x-msdownload|x-executable|x-sh$|x-shellscript|x-msi|java-archive|x-elf|x-mach-binary/.test(m)) return true;
  const base = String(name ?? '').trim().toLowerCase().replace(/[.\s]+$/, '');
  const dot = base.lastIndexOf('.');
  return dot >= 0 && EXECUTABLE.has(base.slice(dot + 1));
}

/** A file name for saving: reserved characters become "_". */
export function safeFileName(title: string, fallback: string, ext: string): string {
  const t = title.trim() || fallback;
  return t.replace(/[\\/:*?"<>|]/g, '_') + ext;
}
