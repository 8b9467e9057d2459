// The command palette's rules: the search query, the scope filter, the rows
// and the highlighting of matched words.
import type { PageItem, SearchHit } from './api';

export type Scope = 'all' | 'pages' | 'content' | 'voice';
export const SCOPES: Scope[] = ['all', 'pages', 'content', 'voice'];

export interface PageRow { k: 'page'; p: PageItem; snippet?: string; path?: string; inBody: boolean; recent?: boolean }
export interface CmdRow { k: 'cmd'; id: string; label: string; sub?: string; icon: string; app?: string; key?: string; run: () => void }
export type Row = PageRow | CmdRow;

/** The query sent to `search` for the typed text, chosen notebook and scope. */
export function buildQuery(text: string, notebook: { title: string } | null, scope: Scope): string {
  let q = text.trim();
  if (notebook) q += ` in:"${notebook.title.replace(/"/g, '')}"`;
  if (scope === 'voice') q += ' has:audio';
  return q;
}

const inTitle = (h: SearchHit, text: string) => (h.page.title ?? '').toLowerCase().includes(text.trim().toLowerCase());

/** Keeps the hits the scope asks for. */
export function scopeHits(hits: SearchHit[], text: string, scope: Scope): SearchHit[] {
  if (scope === 'pages') return hits.filter((h) => inTitle(h, text));
  if (scope === 'content') return hits.filter((h) => !inTitle(h, text));
  return hits;
}

/** The rows for a typed text: title hits, then body hits, the create row, then matching commands. */
export function buildRows(text: string, hits: SearchHit[], recent: PageItem[], commands: CmdRow[],
                          createRow: (title: string) => CmdRow): Row[] {
  const t = text.trim();
  if (!t) return [...recent.map((p): PageRow => ({ k: 'page', p, inBody: false, recent: true })), ...commands];
  const pages = hits.map((h): PageRow => ({
    k: 'page', p: h.page, snippet: h.snippet || undefined,
    path: h.path?.length ? h.path.join(' / ') : undefined, inBody: !inTitle(h, t),
  }));
  // Array.prototype.sort is stable: title hits first, the search order kept inside each group.
  pages.sort((a, b) => Number(a.inBody) - Number(b.inBody));
  const lower = t.toLowerCase();
  return [...pages, createRow(t), ...commands.filter((c) => c.app || c.label.toLowerCase().includes(lower))];
}

/** The group heading key of a row ('' when it belongs to the previous row's group). */
export function groupOf(row: Row): string {
  if (row.k === 'cmd') return 'n10_k_actions';
  if (row.recent) return 'nd_k_recent';
  return row.inBody ? 'n10_k_in_content' : 'n10_k_pages';
}

const reEscape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export interface Part { t: string; m: boolean }

/**
 * A title or snippet cut into plain and marked parts, one mark per query word
 * longer than one character and without ":" (case-insensitive). Views draw the
 * parts as text nodes, so nothing from a page ever becomes markup.
 */
export function highlight(text: string, query: string): Part[] {
  const words = query.trim().split(/\s+/).filter((w) => w.length > 1 && !w.includes(':'));
  if (!words.length || !text) return text ? [{ t: text, m: false }] : [];
  const re = new RegExp(words.map(reEscape).join('|'), 'gi');
  const parts: Part[] = [];
  let last = 0;
  for (const m of text.matchAll(re)) {
    if (m.index! > last) parts.push({ t: text.slice(last, m.index), m: false });
    parts.push({ t: m[0], m: true });
    last = m.index! + m[0].length;
  }
  if (last < text.length) parts.push({ t: text.slice(last), m: false });
  return parts;
}

/**
 * A key per row that stays with the row while the text changes, so a row
 * still in the list keeps what it draws; unique even when a page comes twice.
 */
export function rowKeys(rows: Row[]): string[] {
  const seen = new Map<string, number>();
  return rows.map((r) => {
    const base = r.k === 'page' ? `p:${r.p.id}` : `c:${r.id}`;
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    return n ? `${base}#${n}` : base;
  });
}

/** The shortest a row (or a group heading above one) is drawn, in pixels. */
const ROW_MIN_PX = 32;
/** Rows drawn below those that can show at once. */
const ROWS_BELOW = 4;
/** Rows added per step while the list is scrolled. */
export const ROWS_MORE = 20;

/**
 * How many rows the list draws: those a list of `viewPx` can show at once,
 * at least down to the row `hot`, and a few below.
 */
export function rowsToDraw(viewPx: number, hot: number): number {
  return Math.max(Math.ceil(Math.max(0, viewPx) / ROW_MIN_PX), hot + 1) + ROWS_BELOW;
}

/**
 * Runs one search at a time: a query asked while one is under way waits for
 * it, and only the newest of those waiting is sent; `shown` receives the
 * answer of a query when no newer one waits (null when the search failed).
 */
export class LatestSearch<Q, R> {
  private running = false;
  private waiting: { q: Q } | null = null;
  private generation = 0;

  constructor(private search: (q: Q) => Promise<R>, private shown: (q: Q, r: R | null) => void) {}

  ask(q: Q) {
    if (this.running) this.waiting = { q };
    else void this.start(q, this.generation);
  }

  /** Forgets the waiting query and the answer under way. */
  drop() {
    this.waiting = null;
    this.generation++;
  }

  private async start(q: Q, generation: number) {
    this.running = true;
    let r: R | null = null;
    try { r = await this.search(q); } catch { r = null; }
    this.running = false;
    const next = this.waiting;
    this.waiting = null;
    if (next) void this.start(next.q, this.generation);
    else if (generation === this.generation) this.shown(q, r);
  }
}
