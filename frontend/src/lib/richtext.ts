// The editor's rich text: an ordered list of text runs and embeds, each with
// marks. Offsets count UTF-16 code units; an embed counts one. Every
// operation returns the normal form: no empty runs, neighbouring text runs
// with equal marks merged, `m` left out when empty.

export type Marks = Record<string, unknown>;
export interface TextRun { t: string; m?: Marks }
export interface EmbedRun { e: Record<string, unknown>; m?: Marks }
export type Run = TextRun | EmbedRun;
export type RichText = Run[];

export const MARK_NAMES = ['bold', 'italic', 'underline', 'strike', 'code', 'link', 'color', 'bg'] as const;

export const isEmbed = (r: Run): r is EmbedRun => 'e' in r && r.e !== null && typeof r.e === 'object';
export const runLen = (r: Run): number => (isEmbed(r) ? 1 : (r as TextRun).t.length);

export function richLen(rt: RichText): number {
  let n = 0;
  for (const r of rt) n += runLen(r);
  return n;
}

/** Embeds written as U+FFFC. */
export function plain(rt: RichText): string {
  return rt.map((r) => (isEmbed(r) ? '\uFFFC' : r.t)).join('');
}

/** Embeds dropped. */
export function bare(rt: RichText): string {
  return rt.map((r) => (isEmbed(r) ? '' : r.t)).join('');
}

export function fromPlain(text: string, m?: Marks): RichText {
  return normalize([{ t: text, m }]);
}

function cleanMarks(m: Marks | undefined): Marks | undefined {
  if (!m) return undefined;
  const out: Marks = {};
  let any = false;
  for (const k of Object.keys(m).sort()) {
    const v = m[k];
    if (v === null || v === undefined || v === false) continue;
    out[k] = v;
    any = true;
  }
  return any ? out : undefined;
}

export function sameMarks(a: Marks | undefined, b: Marks | undefined): boolean {
  const ka = a ? Object.keys(a) : [];
  const kb = b ? Object.keys(b) : [];
  if (ka.length !== kb.length) return false;
  for (const k of ka) if (JSON.stringify(a![k]) !== JSON.stringify(b![k])) return false;
  return true;
}

export function normalize(rt: RichText): RichText {
  const out: RichText = [];
  for (const r of rt) {
    const m = cleanMarks(r.m);
    if (isEmbed(r)) {
      out.push(m ? { e: r.e, m } : { e: r.e });
      continue;
    }
    const t = typeof (r as TextRun).t === 'string' ? (r as TextRun).t : '';
    if (!t) continue;
    const last = out[out.length - 1];
    if (last && !isEmbed(last) && sameMarks(last.m, m)) {
      out[out.length - 1] = last.m ? { t: last.t + t, m: last.m } : { t: last.t + t };
    } else {
      out.push(m ? { t, m } : { t });
    }
  }
  return out;
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

/** Cuts the text at `at` into what lies before and what lies after it. */
export function splitAt(rt: RichText, at: number): [RichText, RichText] {
  const left: RichText = [];
  const right: RichText = [];
  let pos = 0;
  for (const r of rt) {
    const n = runLen(r);
    if (pos + n <= at) left.push(r);
    else if (pos >= at) right.push(r);
    else {
      const cut = at - pos;
      const t = (r as TextRun).t;
      left.push({ ...r, t: t.slice(0, cut) } as TextRun);
      right.push({ ...r, t: t.slice(cut) } as TextRun);
    }
    pos += n;
  }
  return [left, right];
}

/** The marks of the character before `at`, or null at the start. */
export function marksBefore(rt: RichText, at: number): Marks | null {
  let pos = 0;
  for (const r of rt) {
    const n = runLen(r);
    if (at > pos && at <= pos + n) return r.m ?? {};
    pos += n;
  }
  return null;
}

/** The marks new text inherits at `at`: those before it, without link and code. */
export function inheritedMarks(rt: RichText, at: number): Marks {
  const m = { ...(marksBefore(rt, at) ?? {}) };
  delete m.link;
  delete m.code;
  return m;
}

export function insertText(rt: RichText, at: number, text: string, marks?: Marks): RichText {
  if (!text) return normalize(rt);
  const p = clamp(at, 0, richLen(rt));
  const [l, r] = splitAt(rt, p);
  const m = marks ?? inheritedMarks(rt, p);
  return normalize([...l, { t: text, m }, ...r]);
}

export function insertRich(rt: RichText, at: number, ins: RichText): RichText {
  const p = clamp(at, 0, richLen(rt));
  const [l, r] = splitAt(rt, p);
  return normalize([...l, ...ins.map((x) => ({ ...x })), ...r]);
}

export function deleteRange(rt: RichText, from: number, to: number): RichText {
  if (to <= from) return normalize(rt);
  const [l] = splitAt(rt, from);
  const [, r] = splitAt(rt, to);
  return normalize([...l, ...r]);
}

/** The part of the text between two offsets. */
export function slice(rt: RichText, from: number, to: number): RichText {
  if (to <= from) return [];
  const [, r] = splitAt(rt, from);
  const [mid] = splitAt(r, to - from);
  return normalize(mid);
}

function mapRange(rt: RichText, from: number, to: number, f: (m: Marks) => Marks): RichText {
  if (to <= from) return normalize(rt);
  const [l, rest] = splitAt(rt, from);
  const [mid, r] = splitAt(rest, to - from);
  return normalize([...l, ...mid.map((x) => ({ ...x, m: f({ ...(x.m ?? {}) }) })), ...r]);
}

/** Sets mark `k` to `v` over the range; null or false removes it. */
export function setMark(rt: RichText, from: number, to: number, k: string, v: unknown): RichText {
  return mapRange(rt, from, to, (m) => {
    if (v === null || v === undefined || v === false) delete m[k];
    else m[k] = v;
    return m;
  });
}

/** Whether mark `k` is present over the whole range (at a caret: on the character before it). */
export function markPresent(rt: RichText, from: number, to: number, k: string): boolean {
  if (to <= from) {
    const m = marksBefore(rt, from);
    return !!m && m[k] !== undefined && m[k] !== false && m[k] !== null;
  }
  let pos = 0;
  let seen = false;
  for (const r of rt) {
    const n = runLen(r);
    if (pos + n > from && pos < to) {
      const v = r.m?.[k];
      if (v === undefined || v === null || v === false) return false;
      seen = true;
    }
    pos += n;
  }
  return seen;
}

export function toggleMark(rt: RichText, from: number, to: number, k: string): RichText {
  return setMark(rt, from, to, k, markPresent(rt, from, to, k) ? null : true);
}

/** Whether offset `at` falls between the two halves of a surrogate pair. */
export function insidePair(text: string, at: number): boolean {
  if (at <= 0 || at >= text.length) return false;
  const hi = text.charCodeAt(at - 1);
  const lo = text.charCodeAt(at);
  return hi >= 0xd800 && hi <= 0xdbff && lo >= 0xdc00 && lo <= 0xdfff;
}

/** How many code units a backward deletion at `at` removes: two after a surrogate pair. */
export function backLen(text: string, at: number): number {
  if (at <= 0) return 0;
  const lo = text.charCodeAt(at - 1);
  if (at >= 2 && lo >= 0xdc00 && lo <= 0xdfff) {
    const hi = text.charCodeAt(at - 2);
    if (hi >= 0xd800 && hi <= 0xdbff) return 2;
  }
  return 1;
}

/** How many code units a forward deletion at `at` removes. */
export function forwardLen(text: string, at: number): number {
  if (at >= text.length) return 0;
  const hi = text.charCodeAt(at);
  if (hi >= 0xd800 && hi <= 0xdbff && at + 1 < text.length) {
    const lo = text.charCodeAt(at + 1);
    if (lo >= 0xdc00 && lo <= 0xdfff) return 2;
  }
  return 1;
}

/** A text operation of the page store, applied to one text. */
export type TextOp =
  | { op: 'ins'; r: TextRef; at: number; text: string; marks?: Marks }
  | { op: 'insRich'; r: TextRef; at: number; text: RichText }
  | { op: 'del'; r: TextRef; from: number; to: number }
  | { op: 'mark'; r: TextRef; from: number; to: number; k: string; v: unknown }
  | { op: 'toggleMark'; r: TextRef; from: number; to: number; k: string };

export type TextRef = { t: 'title' } | { b: string } | { cell: [string, string] };

export function applyTextOp(rt: RichText, op: TextOp): RichText {
  switch (op.op) {
    case 'ins': return insertText(rt, op.at, op.text, op.marks);
    case 'insRich': return insertRich(rt, op.at, op.text);
    case 'del': return deleteRange(rt, op.from, op.to);
    case 'mark': return setMark(rt, Math.min(op.from, op.to), Math.max(op.from, op.to), op.k, op.v);
    case 'toggleMark': return toggleMark(rt, Math.min(op.from, op.to), Math.max(op.from, op.to), op.k);
  }
}

export function refKey(r: TextRef): string {
  if ('t' in r) return 'title';
  if ('b' in r) return r.b;
  return `cell:${r.cell[0]}:${r.cell[1]}`;
}

export function keyRef(key: string): TextRef {
  if (key === 'title') return { t: 'title' };
  if (key.startsWith('cell:')) {
    // Block ids hold a colon ("replica:counter"); column ids do not.
    const rest = key.slice(5);
    const i = rest.lastIndexOf(':');
    return { cell: [rest.slice(0, i), rest.slice(i + 1)] };
  }
  return { b: key };
}

/** The block whose record a key lives in: the block itself, a cell's row, none for the title. */
export function keyBlock(key: string): string | null {
  const r = keyRef(key);
  if ('b' in r) return r.b;
  if ('cell' in r) return r.cell[0];
  return null;
}

/**
 * Maps a caret offset across a change of the text from `old` to `now`:
 * offsets in the common prefix stay, those in the common suffix move by the
 * difference of the lengths, the rest are clipped to where the suffix starts.
 */
export function remapOffset(old: string, now: string, off: number): number {
  let p = 0;
  const min = Math.min(old.length, now.length);
  while (p < min && old.charCodeAt(p) === now.charCodeAt(p)) p++;
  let s = 0;
  while (s < min - p && old.charCodeAt(old.length - 1 - s) === now.charCodeAt(now.length - 1 - s)) s++;
  if (off <= p) return off;
  if (off >= old.length - s) return off + (now.length - old.length);
  return Math.min(off, now.length - s);
}
