import { describe, expect, it } from 'vitest';
import { fitter } from './fit';

describe('whether a text fits a cell', () => {
  // Letters 7 px wide, "W" 13, digits 6 to 9 (the widest counts for all).
  const widths: Record<string, number> = { W: 13, ...Object.fromEntries([...'0123456789'].map((d, i) => [d, i === 0 ? 9 : 6])) };
  const fits = fitter((ch) => widths[ch] ?? 7);

  it('sums the advances, with a margin, of texts drawn one glyph a character', () => {
    const cases: [string, number, boolean][] = [
      ['', 0, true],
      ['abcde', 40, true], // 1 + 5 × 7 × 1.04 = 37.4
      ['abcde', 37, false],
      ['WWW', 42, true],
      ['WWW', 40, false],
      ['1111', 40, true], // as wide as four zeros: 1 + 4 × 9 × 1.04 = 38.4
      ['1111', 38, false],
      ['€1,999.99 → Ωмý', 200, true],
    ];
    for (const [text, width, want] of cases) expect(fits(text, width), `${text} in ${width}`).toBe(want);
  });

  it('never says so of emoji, joining or combining scripts and controls', () => {
    for (const text of ['📘 Book', 'مرحبا', 'नमस्ते', 'e\u0301', 'д\u0483', 'a\u202eb', '漢字', 'tab\there']) expect(fits(text, 10000), text).toBe(false);
  });

  it('does not say so while the font for a character is not loaded, and asks again later', () => {
    let loaded = false;
    const f = fitter((ch) => (ch === 'ő' && !loaded ? null : 7));
    expect(f('ab', 100)).toBe(true);
    expect(f('ő', 100)).toBe(false);
    loaded = true;
    expect(f('ő', 100)).toBe(true);
  });
});
