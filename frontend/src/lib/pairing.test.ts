import { describe, expect, it } from 'vitest';
import { clampFrame, cropOf, minutesSeconds, secondsLeft, visibleSide } from './pairing';

describe('pairing code time', () => {
  it('counts whole seconds up and writes them as m:ss', () => {
    const cases: [number, number, number, string][] = [
      [600_000, 0, 600, '10:00'],
      [10_001, 0, 11, '0:11'],
      [59_500, 0, 60, '1:00'],
      [1_000, 1_000, 0, '0:00'],
      [0, 5_000, 0, '0:00'],
    ];
    for (const [at, now, secs, text] of cases) {
      expect(secondsLeft(at, now)).toBe(secs);
      expect(minutesSeconds(secondsLeft(at, now))).toBe(text);
    }
  });
});

const near = (got: Record<string, number>, want: Record<string, number>) => {
  for (const k of Object.keys(want)) expect(got[k], k).toBeCloseTo(want[k]);
};

describe('photo frame', () => {
  it('keeps the crop of a portrait image in fractions of its width', () => {
    // 1000 × 2000: at zoom 1 the view shows the whole width.
    const f = clampFrame({ w: 1000, h: 2000, zoom: 1, cx: 500, cy: 0 });
    expect(f.cy).toBeCloseTo(500);
    near(cropOf(f), { x: 0, y: 0, size: 1 });
    const z = clampFrame({ w: 1000, h: 2000, zoom: 2, cx: 1000, cy: 2000 });
    expect(visibleSide(z)).toBeCloseTo(500);
    near(cropOf(z), { x: 0.5, y: 1.5, size: 0.5 });
  });

  it('keeps the zoom between 1 and 4', () => {
    expect(clampFrame({ w: 400, h: 300, zoom: 9, cx: 200, cy: 150 }).zoom).toBe(4);
    expect(clampFrame({ w: 400, h: 300, zoom: 0.2, cx: 200, cy: 150 }).zoom).toBe(1);
  });
});
