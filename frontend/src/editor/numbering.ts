// List markers: bullets by depth, and the numbers of runs of numbered items.
import type { Block } from './model';

const BULLETS = ['•', '◦', '▪'];

export function bullet(depth: number): string {
  return BULLETS[((depth % 3) + 3) % 3];
}

/** Bijective base 26: 1 "a", 26 "z", 27 "aa". */
export function letters(n: number): string {
  let out = '';
  for (let v = Math.floor(n); v > 0; v = Math.floor((v - 1) / 26)) out = String.fromCharCode(97 + ((v - 1) % 26)) + out;
  return out;
}

const ROMAN: [number, string][] = [
  [1000, 'm'], [900, 'cm'], [500, 'd'], [400, 'cd'], [100, 'c'], [90, 'xc'],
  [50, 'l'], [40, 'xl'], [10, 'x'], [9, 'ix'], [5, 'v'], [4, 'iv'], [1, 'i'],
];

export function roman(n: number): string {
  let out = '';
  let v = Math.floor(n);
  for (const [value, digits] of ROMAN) while (v >= value) { out += digits; v -= value; }
  return out;
}

/** The marker text of item number `n` at `depth`. */
export function olMarker(n: number, depth: number): string {
  const d = ((depth % 3) + 3) % 3;
  if (n <= 0 && d !== 0) return `${n}.`;
  return `${d === 0 ? String(n) : d === 1 ? letters(n) : roman(n)}.`;
}

function startOf(b: Block): number {
  const s = Number(b.a?.start);
  return Number.isInteger(s) && s !== 0 ? s : 1;
}

/**
 * The number of every "ol" block among one list of siblings: a run starts at
 * its first item's `start` and counts up; any other type ends the run.
 */
export function olNumbers(siblings: (Block | undefined)[]): Map<string, number> {
  const out = new Map<string, number>();
  let next = 0;
  let inRun = false;
  for (const b of siblings) {
    if (!b || b.t !== 'ol') { inRun = false; continue; }
    if (!inRun) { next = startOf(b); inRun = true; }
    out.set(b.id, next++);
  }
  return out;
}
