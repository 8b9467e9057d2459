// Whether a one-line text surely fits a width, told without laying it out:
// the sum of its characters' advances in the font, each measured once, with a
// margin for kerning. Only characters drawn as one glyph each, side by side,
// are summed (Latin, Greek, Cyrillic, punctuation, currency signs, arrows);
// a text with any other (joining or combining scripts, emoji, controls) is
// never said to fit. Digits count as the widest digit, as tabular figures do.
// A table clips only the cells whose text may not fit: every clip is a piece
// of its own in the page's drawing, and a table of plain values needs few.

/** A character's advance in the font, or null while the font for it is not loaded. */
export type Measure = (ch: string) => number | null;

const SIMPLE = /^[\u0020-\u007e\u00a0-\u024f\u0370-\u03ff\u0400-\u0482\u048a-\u04ff\u2000-\u200a\u2010-\u2027\u202f-\u205e\u20a0-\u20cf\u2190-\u21ff]*$/;
const DIGITS = '0123456789';

export function fitter(measure: Measure, slack = 1.04): (text: string, width: number) => boolean {
  const advances = new Map<string, number>();
  const advance = (ch: string): number | null => {
    const known = advances.get(ch);
    if (known !== undefined) return known;
    const a = measure(ch);
    if (a !== null) advances.set(ch, a);
    return a;
  };
  let digit: number | null = null;
  return (text, width) => {
    if (!SIMPLE.test(text)) return false;
    let w = 1;
    for (const ch of text) {
      let a: number | null;
      if (ch >= '0' && ch <= '9') {
        if (digit === null) {
          const all = [...DIGITS].map(advance);
          if (all.some((x) => x === null)) return false;
          digit = Math.max(...(all as number[]));
        }
        a = digit;
      } else a = advance(ch);
      if (a === null) return false;
      w += a * slack;
      if (w > width) return false;
    }
    return true;
  };
}

/**
 * Advances in the font an element's text is drawn with (at `weight`, else
 * its own), through a canvas; null until the browser has that font loaded.
 */
export function canvasMeasure(el: Element, weight?: number): Measure | null {
  const ctx = document.createElement('canvas').getContext('2d');
  if (!ctx) return null;
  const s = getComputedStyle(el);
  const font = `${s.fontStyle} ${weight ?? s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
  return (ch) => {
    if (!document.fonts.check(font, ch)) return null;
    ctx.font = font;
    return ctx.measureText(ch).width;
  };
}
