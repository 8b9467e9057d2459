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
