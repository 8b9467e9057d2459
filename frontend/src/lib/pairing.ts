// What the account tab computes for a pairing code and a profile photo: the
// time a code has left, and the square of the photo that is kept.

/** The whole seconds a code has left, rounded up; 0 once it has expired. */
export function secondsLeft(expiresAt: number, now: number): number {
  return Math.max(0, Math.ceil((expiresAt - now) / 1000));
}

/** Seconds as minutes and two-digit seconds ("m:ss"). */
export function minutesSeconds(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The side of the photo editor's square view, in screen pixels. */
export const VIEW = 280;

export interface Frame { w: number; h: number; zoom: number; cx: number; cy: number }

/** The image pixels a side of the view shows at this zoom (1 to 4). */
export function visibleSide(f: Pick<Frame, 'w' | 'h' | 'zoom'>): number {
  const scale = (VIEW / Math.min(f.w, f.h)) * f.zoom;
  return VIEW / scale;
}

/** The frame with its zoom within 1 to 4 and its centre kept where the view stays inside the image. */
export function clampFrame(f: Frame): Frame {
  const zoom = Math.min(4, Math.max(1, f.zoom));
  const d = visibleSide({ ...f, zoom });
  const clamp = (v: number, max: number) => Math.min(max - d / 2, Math.max(d / 2, v));
  return { ...f, zoom, cx: clamp(f.cx, f.w), cy: clamp(f.cy, f.h) };
}

/** The kept square as fractions of the image's width (the form the back end takes). */
export function cropOf(f: Frame): { x: number; y: number; size: number } {
  const d = visibleSide(f);
  return { x: (f.cx - d / 2) / f.w, y: (f.cy - d / 2) / f.w, size: d / f.w };
}
