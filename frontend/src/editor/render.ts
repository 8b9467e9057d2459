// Rich text to field markup, and offsets between the text and the field's
// DOM. Every piece of page content is escaped before it becomes markup;
// the only markup not written here comes from the highlighter (which escapes
// the code itself) and from the typesetter (run without trust).
import katex from 'katex';
import { escapeHtml } from '../lib/i18n.svelte';
import { allowedLink } from '../lib/api';
import { iconSvg } from '../lib/icons';
import { isEmbed, type RichText } from '../lib/richtext';

export interface RenderCtx {
  pageTitle: (id: string) => string | null;
  pageIcon: (id: string) => string | null;
  userName: (id: string) => string | null;
  dateLabel: (day: string, time?: string | null) => string;
}

const esc = (t: unknown) => escapeHtml(String(t ?? ''));
const COLORS = new Set(['default', 'gray', 'brown', 'orange', 'yellow', 'green', 'blue', 'purple', 'pink', 'red']);
const colorName = (v: unknown) => {
  const c = String(v ?? '').replace(/_bg$/, '');
  return COLORS.has(c) ? c : '';
};

function initials(name: string): string {
  const w = name.trim().split(/\s+/).filter(Boolean);
  return ((w[0] ? [...w[0]][0] : '') + (w.length > 1 ? [...w[w.length - 1]][0] : '')).toUpperCase() || '?';
}

function chip(e: Record<string, any>, i: number, ctx: RenderCtx): string {
  const open = (cls: string, extra = '') => `<span class="chip ${cls}" contenteditable="false" data-emb="${i}"${extra}>`;
  switch (e.m) {
    case 'user': {
      const name = typeof e.id === 'string' ? ctx.userName(e.id) : null;
      return `${open('chip-user')}<span class="chip-av">${esc(name ? initials(name) : '')}</span>${esc(name ?? '…')}</span>`;
    }
    case 'page': {
      const id = typeof e.id === 'string' ? e.id : '';
      const title = id ? ctx.pageTitle(id) : null;
      const icon = id ? ctx.pageIcon(id) : null;
      return `${open('chip-page', ` data-page="${esc(id)}"`)}<span class="chip-icon">${icon ? esc(icon) : iconSvg('document', 14)}</span>${esc(title ?? '…')}</span>`;
    }
    case 'date': {
      let label = typeof e.start === 'string' ? ctx.dateLabel(e.start, e.time) : '';
      if (typeof e.end === 'string' && e.end) label += ` → ${ctx.dateLabel(e.end, null)}`;
      return `${open('chip-date')}${e.remind ? iconSvg('alert', 14) : ''}${esc(label)}</span>`;
    }
    case 'eq':
      return `${open('chip-eq')}${typeset(String(e.tex ?? ''), false)}</span>`;
    case 'att':
      return `${open('chip-att')}${iconSvg('attach', 14)}</span>`;
    default:
      return `${open('chip-other')}◆</span>`;
  }
}

/** The markup of a text; chips carry their index, a text that is empty or ends in a newline gets a trailing break. */
export function richToHtml(rt: RichText, ctx: RenderCtx): string {
  let out = '';
  let i = 0;
  for (const r of rt) {
    const m = r.m ?? {};
    let h = isEmbed(r) ? chip(r.e, i, ctx) : esc(r.t);
    if (!isEmbed(r)) {
      if (m.code) h = `<code>${h}</code>`;
      if (m.bold) h = `<strong>${h}</strong>`;
      if (m.italic) h = `<em>${h}</em>`;
      if (m.underline) h = `<u>${h}</u>`;
      if (m.strike) h = `<s>${h}</s>`;
    }
    const cls: string[] = [];
    const c = colorName(m.color);
    const bg = colorName(m.bg);
    if (c && c !== 'default') cls.push(`tc-${c}`);
    if (bg && bg !== 'default') cls.push(`bg-${bg}`);
    if (cls.length) h = `<span class="${cls.join(' ')}">${h}</span>`;
    if (typeof m.link === 'string' && m.link) {
      const href = allowedLink(m.link) ? ` href="${esc(m.link.trim())}"` : '';
      h = `<a${href} data-href="${esc(m.link)}" rel="noopener noreferrer">${h}</a>`;
    }
    out += h;
    i++;
  }
  const last = rt[rt.length - 1];
  if (!rt.length || (last && !isEmbed(last) && last.t.endsWith('\n'))) out += '<br data-tail="">';
  return out;
}

// ---------------------------------------------------------------- DOM offsets

const isChip = (n: Node): n is HTMLElement => n instanceof HTMLElement && n.hasAttribute('data-emb');
const isTail = (n: Node) => n instanceof HTMLElement && n.tagName === 'BR' && n.hasAttribute('data-tail');

/** The text offset of a DOM position inside `root`. */
export function domToOffset(root: Node, node: Node, offset: number): number {
  let count = 0;
  let found = -1;
  const walk = (n: Node): boolean => {
    if (n === node && !(n instanceof Text)) {
      for (let k = 0; k < offset && k < n.childNodes.length; k++) count += nodeLen(n.childNodes[k]);
      found = count;
      return true;
    }
    if (n instanceof Text) {
      if (n === node) { found = count + Math.min(offset, n.length); return true; }
      count += n.length;
      return false;
    }
    if (isChip(n)) {
      if (n.contains(node)) { found = count + (offset > 0 ? 1 : 0); return true; }
      count += 1;
      return false;
    }
    if (n instanceof HTMLElement && n.tagName === 'BR') { count += isTail(n) ? 0 : 1; return false; }
    for (const c of Array.from(n.childNodes)) if (walk(c)) return true;
    return false;
  };
  for (const c of Array.from(root.childNodes)) if (walk(c)) break;
  if (node === root && found < 0) {
    count = 0;
    for (let k = 0; k < offset && k < root.childNodes.length; k++) count += nodeLen(root.childNodes[k]);
    return count;
  }
  return found < 0 ? count : found;
}

function nodeLen(n: Node): number {
  if (n instanceof Text) return n.length;
  if (isChip(n)) return 1;
  if (n instanceof HTMLElement && n.tagName === 'BR') return isTail(n) ? 0 : 1;
  let s = 0;
  for (const c of Array.from(n.childNodes)) s += nodeLen(c);
  return s;
}

/** The DOM position of a text offset inside `root`. */
export function offsetToDom(root: Node, off: number): { node: Node; offset: number } {
  let left = off;
  const walk = (n: Node): { node: Node; offset: number } | null => {
    for (let k = 0; k < n.childNodes.length; k++) {
      const c = n.childNodes[k];
      if (c instanceof Text) {
        if (left <= c.length) return { node: c, offset: left };
        left -= c.length;
      } else if (isChip(c) || (c instanceof HTMLElement && c.tagName === 'BR')) {
        const len = nodeLen(c);
        if (left === 0) return { node: n, offset: k };
        if (left <= len) return { node: n, offset: k + 1 };
        left -= len;
      } else {
        const r = walk(c);
        if (r) return r;
      }
    }
    return null;
  };
  return walk(root) ?? { node: root, offset: root.childNodes.length - (root.lastChild && isTail(root.lastChild) ? 1 : 0) };
}

// ---------------------------------------------------------------- equations

const cache = new Map<string, string>();

/** A formula typeset to markup; an empty one as a placeholder square; failures as escaped text. */
export function typeset(tex: string, display: boolean): string {
  const key = `${display ? 'd' : 'i'}:${tex}`;
  const hit = cache.get(key);
  if (hit !== undefined) return hit;
  let html: string;
  try {
    html = katex.renderToString(tex.trim() ? tex : '\\square', {
      displayMode: display, throwOnError: false, strict: false, trust: false, output: 'html', maxExpand: 1000,
    });
  } catch {
    html = `<span class="eq-error">${esc(tex)}</span>`;
  }
  if (cache.size >= 500) cache.clear();
  cache.set(key, html);
  return html;
}
