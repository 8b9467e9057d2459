// The page as the back end answers it, and the reads the editor makes of it.
import { bare, keyRef, plain, richLen, type RichText } from '../lib/richtext';

/** Where a page sent by another application came from. */
export interface PageOrigin { app?: string; kind?: string; label?: string; from?: string; date?: string | number; at?: number; link?: unknown }

export interface Block {
  id: string;
  t: string;
  text?: RichText;
  a?: Record<string, any>;
  c?: string;
  k?: string[];
  cols?: { id: string; w?: number | null }[];
  cells?: Record<string, RichText>;
}

export interface AttRecord { name?: string; mime?: string; size?: number; w?: number; h?: number; created?: unknown; [k: string]: unknown }

export interface ViewRecord {
  id: string;
  title: RichText;
  roots: string[];
  blocks: Record<string, Block>;
  atts?: Record<string, AttRecord>;
  localAtts?: string[];
  canUndo?: boolean;
  canRedo?: boolean;
  readOnly?: boolean;
  locked?: boolean;
  icon?: { emoji?: string; att?: string } | null;
  cover?: { preset?: string; att?: string; y?: number | null } | null;
  tags?: string[];
  created?: { at: number; by?: string } | null;
  reminder?: { at: number; done?: boolean } | null;
  origin?: PageOrigin | null;
  dock?: boolean;
  fullWidth?: boolean;
  smallText?: boolean;
  font?: string;
  isDb?: boolean;
  parent?: { t: string; id: string } | null;
  spaceId?: string | null;
  trashedAt?: number | null;
  /** The back end's change record of the page as this view has it. */
  changesGen?: number;
  role?: string;
}

/**
 * The answer to an edit: the whole page, or the blocks and fields that
 * changed, and each operation's result. An edit of the page's structure
 * answers, beside its changed blocks, the blocks no longer shown (`gone`),
 * the change to the top-level list (`rootSplice`: `del` ids from `at`
 * replaced by `ins`) and the page's other members (`fields`).
 */
export interface EditAnswer {
  page?: ViewRecord;
  block?: Record<string, Block>;
  blocks?: Record<string, Block>;
  gone?: string[];
  rootSplice?: { at: number; del: number; ins: string[] };
  fields?: Partial<ViewRecord>;
  title?: RichText;
  canUndo?: boolean;
  canRedo?: boolean;
  results?: unknown[];
  /** The batch stopped at an operation the back end refused: its text and code; `page` is then the page as it stands. */
  error?: string;
  errorCode?: string;
  /** The back end's change record this answer was told from, and the record after it. */
  changesBase?: number;
  changesGen?: number;
}

/** A self-contained block for inserting and copying (children nested, cells listed). */
export interface BlockSpec {
  t: string;
  text?: RichText;
  a?: Record<string, any>;
  c?: string;
  kids?: BlockSpec[];
  cols?: (number | null)[];
  cells?: RichText[];
}

export const TEXT_TYPES = new Set(['p', 'h1', 'h2', 'h3', 'ul', 'ol', 'todo', 'quote', 'toggle', 'callout']);
export const LIST_PARENTS = new Set(['ul', 'ol', 'todo', 'toggle']);
const NOT_IN_ORDER = new Set(['image', 'file', 'bookmark', 'audio']);

export const isText = (b: Block | undefined | null): boolean => !!b && TEXT_TYPES.has(b.t);
export const isToggle = (b: Block | undefined | null): boolean => !!b && (b.t === 'toggle' || b.a?.toggle === true);

export function blk(view: ViewRecord | null, id: string): Block | undefined {
  return view?.blocks[id];
}

export function richOf(view: ViewRecord | null, key: string): RichText {
  if (!view) return [];
  const r = keyRef(key);
  if ('t' in r) return view.title ?? [];
  if ('b' in r) return view.blocks[r.b]?.text ?? [];
  return view.blocks[r.cell[0]]?.cells?.[r.cell[1]] ?? [];
}

/** The parent of every block, computed once per view. */
const parents = new WeakMap<ViewRecord, Map<string, string | null>>();
function parentMap(view: ViewRecord): Map<string, string | null> {
  let m = parents.get(view);
  if (m) return m;
  m = new Map();
  for (const id of view.roots) m.set(id, null);
  for (const b of Object.values(view.blocks)) for (const k of b.k ?? []) m.set(k, b.id);
  parents.set(view, m);
  return m;
}

export function parentOf(view: ViewRecord, id: string): string | null {
  return parentMap(view).get(id) ?? null;
}

export function siblingsOf(view: ViewRecord, id: string): string[] {
  const p = parentOf(view, id);
  return p === null ? view.roots : view.blocks[p]?.k ?? [];
}

/**
 * The fields in reading order: the title, then the text-bearing blocks depth
 * first, skipping media blocks, tables and whatever a closed toggle hides.
 */
export function textOrder(view: ViewRecord, opened: Record<string, boolean> = {}): string[] {
  const out = ['title'];
  const stack: string[] = [...view.roots].reverse();
  while (stack.length) {
    const id = stack.pop()!;
    const b = view.blocks[id];
    if (!b) continue;
    if (b.text && !NOT_IN_ORDER.has(b.t)) out.push(id);
    if (b.t === 'table') continue;
    if (isToggle(b) && !opened[id]) continue;
    const kids = b.k ?? [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return out;
}

/** Every block in document order (nested ones included). */
export function documentOrder(view: ViewRecord): string[] {
  const out: string[] = [];
  const stack: string[] = [...view.roots].reverse();
  while (stack.length) {
    const id = stack.pop()!;
    const b = view.blocks[id];
    if (!b) continue;
    out.push(id);
    const kids = b.k ?? [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return out;
}

/** Whether `id` is `anc` or lies somewhere under it. */
export function isWithin(view: ViewRecord, id: string, anc: string): boolean {
  for (let cur: string | null = id, n = 0; cur !== null && n < 100000; cur = parentOf(view, cur), n++)
    if (cur === anc) return true;
  return false;
}

export function blockText(rt: RichText | undefined): string {
  return bare(rt ?? []);
}

/** The block records of `ids` (with their children) as the copy form. */
export function specs(view: ViewRecord, ids: string[]): BlockSpec[] {
  const one = (id: string, parentTable: Block | null, depth: number): BlockSpec | null => {
    const b = view.blocks[id];
    if (!b || depth > 200) return null;
    const s: BlockSpec = { t: b.t };
    if (b.text) s.text = b.text.map((r) => ({ ...r }));
    if (b.a && Object.keys(b.a).length) s.a = { ...b.a };
    if (b.c && b.c !== 'default') s.c = b.c;
    if (b.cols) s.cols = b.cols.map((c) => (typeof c.w === 'number' ? c.w : null));
    if (b.t === 'row' && parentTable) s.cells = (parentTable.cols ?? []).map((c) => b.cells?.[c.id] ?? []);
    const kids = (b.k ?? []).map((k) => one(k, b.t === 'table' ? b : null, depth + 1)).filter((x): x is BlockSpec => !!x);
    if (kids.length) s.kids = kids;
    return s;
  };
  return ids.map((id) => {
    const p = parentOf(view, id);
    const pb = p ? view.blocks[p] : null;
    return one(id, pb?.t === 'table' ? pb : null, 0);
  }).filter((x): x is BlockSpec => !!x);
}

/** Whether the page has an empty title and no blocks. */
export function isBlankPage(view: ViewRecord): boolean {
  return view.roots.length === 0 && bare(view.title ?? []) === '' && (view.title ?? []).length === 0;
}

/**
 * Where dragged blocks go when dropped on `target` in `zone`: inside after its
 * last child that is not moving; before it after the nearest preceding
 * sibling that is not moving; after it. Null when nothing should happen.
 */
export function dropPlace(view: ViewRecord, ids: string[], target: string, zone: 'before' | 'after' | 'inside'):
  { parent: string | null; after: string | null } | null {
  if (ids.includes(target)) return null;
  if (zone === 'inside') {
    const kids = (view.blocks[target]?.k ?? []).filter((k) => !ids.includes(k));
    return { parent: target, after: kids[kids.length - 1] ?? null };
  }
  const parent = parentOf(view, target);
  if (zone === 'after') return { parent, after: target };
  const sibs = siblingsOf(view, target);
  let after: string | null = null;
  for (let i = sibs.indexOf(target) - 1; i >= 0; i--) if (!ids.includes(sibs[i])) { after = sibs[i]; break; }
  return { parent, after };
}

/**
 * Where a change between two views of a page is, for the caret after an undo
 * or a redo: the first field of the reading order whose text differs (at the
 * end of what was put back, or where text was taken away) or that came back
 * (at its end); else, when fields went away, the end of the nearest field
 * before the first of them. Null when no field's text changed.
 */
export function changePlace(before: ViewRecord, after: ViewRecord, opened: Record<string, boolean> = {}):
  { key: string; at: number } | null {
  const was = textOrder(before, opened);
  const now = textOrder(after, opened);
  const had = new Set(was);
  for (const key of now) {
    const y = plain(richOf(after, key));
    if (!had.has(key)) return { key, at: y.length };
    const x = plain(richOf(before, key));
    if (x === y) continue;
    let head = 0;
    while (head < x.length && head < y.length && x[head] === y[head]) head++;
    let tail = 0;
    while (tail < x.length - head && tail < y.length - head && x[x.length - 1 - tail] === y[y.length - 1 - tail]) tail++;
    return { key, at: y.length - tail };
  }
  const has = new Set(now);
  const gone = was.findIndex((key) => !has.has(key));
  if (gone < 0) return null;
  for (let i = gone - 1; i >= 0; i--) if (has.has(was[i])) return { key: was[i], at: richLen(richOf(after, was[i])) };
  return null;
}
