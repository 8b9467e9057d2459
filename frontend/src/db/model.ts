// The records of a database as the back end answers them, and the rules that
// turn them into what the layouts draw: visible properties and their widths,
// value texts, group presets, row moves, filters and the calendar's days.
import type { RichText } from '../lib/richtext';
import { bare } from '../lib/richtext';

export type PropType = 'title' | 'text' | 'number' | 'select' | 'multi_select' | 'date' | 'person' | 'checkbox'
  | 'url' | 'email' | 'phone' | 'relation' | 'rollup' | 'formula' | 'created_time' | 'created_by'
  | 'edited_time' | 'edited_by' | 'unique_id';

/** The property types offered when adding or changing one, in menu order. */
export const PROP_TYPES: PropType[] = ['text', 'number', 'select', 'multi_select', 'date', 'person', 'checkbox',
  'url', 'email', 'phone', 'relation', 'rollup', 'formula', 'created_time', 'created_by', 'edited_time',
  'edited_by', 'unique_id'];

export const LAYOUTS = ['table', 'board', 'list', 'gallery', 'calendar', 'timeline'] as const;
export type Layout = (typeof LAYOUTS)[number];

export const COLORS = ['default', 'gray', 'brown', 'orange', 'yellow', 'green', 'blue', 'purple', 'pink', 'red'] as const;

export interface DbOption { id: string; name: string; color: string; k?: string }
export interface DbProp { id: string; name: string; type: PropType | string; k: string; options?: DbOption[]; cfg?: Record<string, any> }
export interface ViewProp { id: string; show: boolean; w?: number }
export type Rule = { prop: string; op: string; v?: unknown };
export type Filter = null | Rule | { and: Filter[] } | { or: Filter[] };
export interface DbViewRecord {
  id: string; name: string; type: Layout | string;
  filter: Filter; sorts: { prop: string; dir: 'asc' | 'desc' }[];
  group: { prop: string; hide_empty?: boolean } | null;
  props: ViewProp[]; opts: Record<string, any>;
}
export interface DbTemplate { id: string; name: string; page?: string }
export interface DbSchema { id?: string; props: DbProp[]; views: DbViewRecord[]; templates: DbTemplate[] }

export type Computed = { num: number } | { str: string } | { bool: boolean } | { date: unknown } | { person: string }
  | { page: string; title?: string } | { list: Computed[] } | { error: { code: string; args?: unknown[] } };
export interface DateValue { start: string; end?: string | null; time?: string | null; end_time?: string | null }
export type Value = {
  text?: RichText; number?: number | null; select?: string | null; multi?: string[]; date?: DateValue | null;
  person?: string[]; checkbox?: boolean; short?: string | null; relation?: string[]; uid?: number; label?: string;
  computed?: Computed; time?: number; by?: string;
};
export interface DbRow {
  id: string; title: RichText; icon?: { emoji?: string } | null; values: Record<string, Value>;
  preview?: string; cover?: { preset?: string; att?: string } | null; image?: string | null; updatedAt?: number;
}
export interface DbGroup { key: string; label: string; option?: DbOption | null; rows: DbRow[]; count: number; hidden?: boolean }
export interface QueryResult { title: string; db: DbSchema; view: DbViewRecord; rows: DbRow[]; groups: DbGroup[] | null; total: number }

/** A person as the views name them. */
export interface Person { id: string; name: string }

/** The date window of calendars and timelines. */
export interface DateWindow { from: number; to: number; prop: string; end: string | null }

const byK = (a: DbProp, b: DbProp) => (a.k < b.k ? -1 : a.k > b.k ? 1 : 0);

export function sortedProps(props: DbProp[]): DbProp[] {
  return props.slice().sort(byK);
}

export function titleProp(props: DbProp[]): DbProp | undefined {
  return props.find((p) => p.type === 'title');
}

/**
 * The properties a layout shows, in order: the title first for tables, then
 * those the view lists as shown; a table adds every property the view does not
 * list, and shows all of them when it lists none.
 */
export function visibleProps(props: DbProp[], view: DbViewRecord, layout: string = view.type): DbProp[] {
  const table = layout === 'table';
  const byId = new Map(props.map((p) => [p.id, p]));
  const out: DbProp[] = [];
  const title = titleProp(props);
  if (table && title) out.push(title);
  const rest = sortedProps(props).filter((p) => p.type !== 'title');
  const listed = view.props ?? [];
  if (!listed.length) return table ? [...out, ...rest] : out;
  const seen = new Set<string>();
  for (const vp of listed) {
    const p = byId.get(vp.id);
    seen.add(vp.id);
    if (p && vp.show && p.type !== 'title') out.push(p);
  }
  if (table) for (const p of rest) if (!seen.has(p.id)) out.push(p);
  return out;
}

/** A column's width: the view's, else 280 px for the title, 90 for check boxes, 180 for the rest. */
export function columnWidth(view: DbViewRecord, p: DbProp): number {
  const w = view.props?.find((vp) => vp.id === p.id)?.w;
  if (typeof w === 'number' && w > 0) return w;
  return p.type === 'title' ? 280 : p.type === 'checkbox' ? 90 : 180;
}

const CURRENCY_WORDS: Record<string, string> = { euro: 'EUR', dollar: 'USD' };

/** A number written by a property's format in the given locale. */
export function formatNumber(n: number, format: string | undefined, loc: string): string {
  return numberFormat(format, loc).format(n);
}

// One formatter per locale and format: making one costs far more than using it.
const numberFormats = new Map<string, Intl.NumberFormat>();
function numberFormat(format: string | undefined, loc: string): Intl.NumberFormat {
  const key = `${loc} ${format ?? ''}`;
  let f = numberFormats.get(key);
  if (!f) numberFormats.set(key, (f = makeNumberFormat(format, loc)));
  return f;
}

function makeNumberFormat(format: string | undefined, loc: string): Intl.NumberFormat {
  if (format === 'percent') return new Intl.NumberFormat(loc, { style: 'percent', maximumFractionDigits: 2 });
  if (format === 'number_commas') return new Intl.NumberFormat(loc, { maximumFractionDigits: 6 });
  const code = format ? (CURRENCY_WORDS[format] ?? format) : '';
  if (/^[A-Z]{3}$/.test(code) && knownCurrency(code)) {
    try { return new Intl.NumberFormat(loc, { style: 'currency', currency: code }); } catch { /* plain below */ }
  }
  return new Intl.NumberFormat(loc, { maximumFractionDigits: 6, useGrouping: false });
}

function knownCurrency(code: string): boolean {
  const list = (Intl as unknown as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf?.('currency');
  if (list) return list.includes(code);
  try {
    return new Intl.DisplayNames(['en'], { type: 'currency', fallback: 'none' }).of(code) !== undefined;
  } catch { return false; }
}

/** Reads a typed number: empty is null, the first comma is a decimal point; not a number is undefined. */
export function parseNumber(text: string): number | null | undefined {
  const t = text.trim();
  if (!t) return null;
  const n = Number(t.replace(',', '.'));
  return Number.isFinite(n) ? n : undefined;
}

/** The colour of a new option: they cycle from "gray" to "red". */
export function newOptionColor(existing: number): string {
  return COLORS[1 + (existing % 9)];
}

/** The value a new row in a group starts with, or undefined when it starts empty. */
export function groupPreset(prop: DbProp | undefined, key: string): Value | undefined {
  if (!prop || key === '__none__') return undefined;
  if (prop.type === 'select') return { select: key };
  if (prop.type === 'multi_select') return { multi: [key] };
  if (prop.type === 'checkbox') return { checkbox: key === 'true' };
  return undefined;
}

/** The grouping value a card takes when dropped in a board column. */
export function boardValue(prop: DbProp, key: string): Value {
  const none = key === '__none__';
  if (prop.type === 'multi_select') return { multi: none ? [] : [key] };
  if (prop.type === 'checkbox') return { checkbox: key === 'true' };
  return { select: none ? null : key };
}

/**
 * Where a row dropped on another row in a table goes: after the target when it
 * came from above, else after the row before the target (null at the top).
 */
export function moveAfter(order: string[], dragged: string, target: string): string | null {
  const from = order.indexOf(dragged);
  const to = order.indexOf(target);
  if (from < to) return target;
  return to > 0 ? order[to - 1] : null;
}

/** Properties a table header may group by. */
export const HEADER_GROUPABLE = new Set(['select', 'multi_select', 'person', 'checkbox', 'date', 'relation']);
/** Properties the grouping editor offers. */
export const GROUPABLE = new Set(['select', 'multi_select', 'person', 'checkbox', 'date', 'created_by', 'edited_by',
  'created_time', 'edited_time', 'relation', 'number', 'text', 'title', 'url']);
/** Values that open no editor on a click. */
export const READ_ONLY = new Set(['created_time', 'edited_time', 'created_by', 'edited_by', 'formula', 'rollup', 'unique_id']);

/** The view's `props` with every property but the title, each with its current `show` and `w`, changed by `edit`. */
export function allViewProps(props: DbProp[], view: DbViewRecord, edit: (vp: ViewProp) => ViewProp = (v) => v): ViewProp[] {
  const visible = new Set(visibleProps(props, view).map((p) => p.id));
  return sortedProps(props).filter((p) => p.type !== 'title').map((p) => {
    const listed = view.props?.find((vp) => vp.id === p.id);
    const vp: ViewProp = { id: p.id, show: listed ? listed.show : visible.has(p.id) };
    if (listed?.w !== undefined) vp.w = listed.w;
    return edit(vp);
  });
}

/** The plain text of a row's title. */
export function rowTitle(row: DbRow): string {
  return bare(row.title ?? []);
}

// ---------------------------------------------------------------- filters

export type Kind = 'text' | 'number' | 'select' | 'set' | 'checkbox' | 'date';
export const OPERATORS: Record<Kind, string[]> = {
  text: ['is', 'is_not', 'contains', 'not_contains', 'starts_with', 'ends_with', 'is_empty', 'is_not_empty'],
  number: ['eq', 'ne', 'gt', 'ge', 'lt', 'le', 'is_empty', 'is_not_empty'],
  select: ['is', 'is_not', 'is_empty', 'is_not_empty'],
  set: ['contains', 'not_contains', 'is_empty', 'is_not_empty'],
  checkbox: ['is'],
  date: ['is', 'before', 'after', 'on_or_before', 'on_or_after', 'within', 'is_empty', 'is_not_empty'],
};
export const REL_DAYS = ['today', 'tomorrow', 'yesterday', 'one_week_ago', 'one_week_from_now', 'one_month_ago', 'one_month_from_now'];
export const WITHIN = ['past_week', 'past_month', 'past_year', 'this_week', 'next_week', 'next_month', 'next_year'];

export function kindOf(type: string | undefined): Kind {
  switch (type) {
    case 'number': return 'number';
    case 'select': return 'select';
    case 'multi_select': case 'person': case 'relation': case 'created_by': case 'edited_by': return 'set';
    case 'checkbox': return 'checkbox';
    case 'date': case 'created_time': case 'edited_time': return 'date';
    default: return 'text';
  }
}

/** The rules and combinator of a stored filter. */
export function readFilter(f: Filter): { comb: 'and' | 'or'; rules: Rule[] } {
  const isRule = (x: unknown): x is Rule => !!x && typeof x === 'object' && typeof (x as Rule).prop === 'string';
  if (f && 'or' in f && Array.isArray(f.or)) return { comb: 'or', rules: f.or.filter(isRule) };
  if (f && 'and' in f && Array.isArray(f.and)) return { comb: 'and', rules: f.and.filter(isRule) };
  return { comb: 'and', rules: isRule(f) ? [f] : [] };
}

/** A filter as it is stored: null without rules, each rule's value only when it says something. */
export function writeFilter(comb: 'and' | 'or', rules: Rule[]): Filter {
  if (!rules.length) return null;
  const list = rules.map((r) => {
    const out: Rule = { prop: r.prop, op: r.op };
    if (r.v !== undefined && r.v !== null && r.v !== '') out.v = r.v;
    return out;
  });
  return comb === 'or' ? { or: list } : { and: list };
}

/** A rule moved to another property: its kind's first operator; true for check boxes, else no value. */
export function ruleForProp(prop: DbProp): Rule {
  const r: Rule = { prop: prop.id, op: OPERATORS[kindOf(prop.type)][0] };
  if (prop.type === 'checkbox') r.v = true;
  return r;
}

// ---------------------------------------------------------------- dates

const DAY = 86400000;

/** The local midnight of a day text (YYYY-MM-DD...). */
export function dayOf(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

export function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

/** Whole days from a to b (local days, whatever the clock change). */
export function daysBetween(a: Date, b: Date): number {
  return Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / DAY);
}

/** The 42 days of a month's calendar: six weeks from the Monday on or before the first. */
export function monthGrid(year: number, month: number): Date[] {
  const first = new Date(year, month, 1);
  const back = (first.getDay() + 6) % 7;
  const start = addDays(first, -back);
  return Array.from({ length: 42 }, (_, i) => addDays(start, i));
}

/** The local day a row falls on in a calendar, as YYYY-MM-DD, or null. */
export function rowDay(v: Value | undefined): string | null {
  if (!v) return null;
  if (v.date?.start) return v.date.start.slice(0, 10);
  if (typeof v.time === 'number') return isoDate(new Date(v.time));
  return null;
}

export function isoDate(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/** A date value moved to another day: the start there, an end moved by as many days, the rest kept. */
export function moveDate(v: DateValue, day: string): DateValue {
  const from = dayOf(v.start);
  const to = dayOf(day);
  const out: DateValue = { ...v, start: day };
  if (from && to && v.end) {
    const end = dayOf(v.end);
    if (end) out.end = isoDate(addDays(end, daysBetween(from, to)));
  }
  return out;
}

export const SCALES: Record<string, { px: number; days: number }> = {
  day: { px: 44, days: 30 }, week: { px: 20, days: 84 }, month: { px: 7, days: 180 }, quarter: { px: 2.6, days: 400 },
};

/** The ticks of a timeline from `start` over `days`: which days are marked and which are major. */
export function ticks(start: Date, days: number, scale: string): { day: Date; i: number; major: boolean }[] {
  const out = [];
  for (let i = 0; i < days; i++) {
    const d = addDays(start, i);
    const first = d.getDate() === 1;
    const on = scale === 'day' ? true : scale === 'week' ? d.getDay() === 1 : first;
    if (on) out.push({ day: d, i, major: first });
  }
  return out;
}

/**
 * The ticks (by their place in the list) whose labels carry the year: the
 * first of a month that is the first such tick in view, and every January.
 * The other ticks keep their short month and day.
 */
export function yearTicks(marks: { day: Date; major: boolean }[]): Set<number> {
  const out = new Set<number>();
  let seen = false;
  marks.forEach((t, i) => {
    if (!t.major) return;
    if (!seen || t.day.getMonth() === 0) out.add(i);
    seen = true;
  });
  return out;
}

/**
 * Where a timeline with no bar in view should go: the earliest start among
 * rows after the window, else the latest among rows before it; null when no
 * row has a start.
 */
export function nearestStart(after: Date[], before: Date[]): Date | null {
  if (after.length) return new Date(Math.min(...after.map((d) => d.getTime())));
  if (before.length) return new Date(Math.max(...before.map((d) => d.getTime())));
  return null;
}

/** A bar's days (start and end, both included; never ending before it starts). */
export function barSpan(startV: Value | undefined, endV: Value | undefined): { start: Date; end: Date } | null {
  const s = startV?.date?.start ? dayOf(startV.date.start) : null;
  if (!s) return null;
  const endText = endV ? endV.date?.start : startV?.date?.end;
  let e = endText ? dayOf(endText) : null;
  if (!e || e < s) e = s;
  return { start: s, end: e };
}

/** The start (and end) values a timeline bar dragged by some days writes. */
export function barWrites(span: { start: Date; end: Date }, dStart: number, dEnd: number, hasEndProp: boolean):
    { start: Value; end?: Value } {
  const s = addDays(span.start, dStart);
  let e = addDays(span.end, dEnd);
  if (e < s) e = s;
  const start: DateValue = { start: isoDate(s) };
  if (hasEndProp) return { start: { date: start }, end: { date: { start: isoDate(e) } } };
  if (e > s) start.end = isoDate(e);
  return { start: { date: start } };
}

const PALETTE: Record<string, string> = { yellow: 'amber', purple: 'violet', pink: 'rose' };

/** The theme's colour variables of an option colour. */
export function chipColors(color: string | undefined): { fg: string; bg: string } {
  if (!color || color === 'default') return { fg: 'var(--fg)', bg: 'var(--bg-subtle)' };
  const c = PALETTE[color] ?? color;
  return { fg: `var(--c-${c})`, bg: `var(--c-${c}-bg)` };
}

/** Where a floating panel of width w and height h at (x, y) goes so it stays 8 px inside the window. */
export function placePopover(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  const left = Math.max(8, Math.min(x, winW - w - 8));
  const top = y + h > winH - 8 ? Math.max(8, winH - 8 - h) : y;
  return { left, top };
}

/** The sort the sort editor adds: the first property not sorted on yet, else the title, ascending. */
export function nextSort(sortable: DbProp[], sorts: { prop: string }[]): { prop: string; dir: 'asc' } {
  const used = new Set(sorts.map((s) => s.prop));
  return { prop: sortable.find((p) => !used.has(p.id))?.id ?? 'title', dir: 'asc' };
}

/** One line of a table: a group's header, a row (with its place among the rows shown, `r`), or a group's "New" button. */
export type Line = { k: 'head'; g: DbGroup } | { k: 'row'; row: DbRow; g: DbGroup | null; r: number } | { k: 'new'; g: DbGroup | null };

/** The lines of a table: groups that are not hidden, each folded or with its rows and its "New" button. */
export function tableLines(result: QueryResult, folded: Set<string>): Line[] {
  if (!result.groups) return result.rows.map((row, r) => ({ k: 'row', row, g: null, r }));
  const out: Line[] = [];
  let r = 0;
  for (const g of result.groups) {
    if (g.hidden) continue;
    out.push({ k: 'head', g });
    if (folded.has(g.key)) continue;
    for (const row of g.rows) out.push({ k: 'row', row, g, r: r++ });
    out.push({ k: 'new', g });
  }
  return out;
}

/** The slice of equally tall lines that shows in a viewport, with a margin of lines on both sides. */
export const SLICE_MARGIN = 10;

/** How many lines a slice of a view `height` high can hold at most: the slots its drawn lines are kept in. */
export function sliceSlots(lineH: number, height: number, margin = SLICE_MARGIN): number {
  return Math.ceil(height / lineH) + 2 * margin + 2;
}

export function visibleSlice(count: number, lineH: number, top: number, height: number, margin = SLICE_MARGIN): { from: number; to: number } {
  const from = Math.max(0, Math.floor(top / lineH) - margin);
  const to = Math.min(count, Math.ceil((top + height) / lineH) + margin);
  return { from, to: Math.max(from, to) };
}

/** How far (px) beyond each side of the view a table draws its columns. */
export const COLUMN_MARGIN = 240;

/**
 * The columns [from, to) of the given widths that show in a view `width`
 * wide, scrolled `left` sideways, with `margin` pixels on both sides, and
 * `skip`, the width of the columns left of `from`. A view of no width (not
 * laid out yet) shows every column.
 */
export function visibleColumns(widths: number[], left: number, width: number, margin = COLUMN_MARGIN): { from: number; to: number; skip: number } {
  if (!(width > 0)) return { from: 0, to: widths.length, skip: 0 };
  const lo = left - margin;
  const hi = left + width + margin;
  let from = 0;
  let skip = 0;
  while (from < widths.length - 1 && skip + widths[from] <= lo) skip += widths[from++];
  let to = from;
  for (let x = skip; to < widths.length && x < hi; to++) x += widths[to];
  return { from, to: Math.min(widths.length, Math.max(to, from + 1)), skip };
}

/**
 * The line each of `slots` drawn slots shows for the slice [from, to): line i
 * goes to slot i modulo `slots`, so a line keeps its slot while it stays in
 * the slice and a slot is only ever taken over by a line that enters as
 * another leaves. -1 marks a slot with no line.
 */
export function slotLines(from: number, to: number, slots: number): number[] {
  return Array.from({ length: slots }, (_, s) => {
    const i = from + ((((s - from) % slots) + slots) % slots);
    return i < to ? i : -1;
  });
}

/**
 * The indexes a virtualised list draws: its slice in view (with the margin)
 * and, outside it, the items that must stay in the page (the one being
 * dragged, the one holding the focus), in order.
 */
export function drawnIndexes(slice: { from: number; to: number }, count: number, keep: number[]): number[] {
  const out = Array.from({ length: slice.to - slice.from }, (_, k) => slice.from + k);
  for (const i of keep) if (i >= 0 && i < count && (i < slice.from || i >= slice.to) && !out.includes(i)) out.push(i);
  return out.sort((a, b) => a - b);
}

/** Where the keyboard goes from card `i` of column `c` on an arrow key, over columns of `counts` cards (null: nowhere). */
export function boardStep(counts: number[], c: number, i: number, key: string): { c: number; i: number } | null {
  if (key === 'ArrowUp') return i > 0 ? { c, i: i - 1 } : null;
  if (key === 'ArrowDown') return i + 1 < counts[c] ? { c, i: i + 1 } : null;
  const dir = key === 'ArrowLeft' ? -1 : key === 'ArrowRight' ? 1 : 0;
  if (!dir) return null;
  // Columns without cards are passed over; the card keeps its height as far as the column allows.
  for (let k = c + dir; k >= 0 && k < counts.length; k += dir) if (counts[k] > 0) return { c: k, i: Math.min(i, counts[k] - 1) };
  return null;
}

/** Which column a card moved with the keyboard goes to (Alt+Left, Alt+Right): the neighbour, empty or not. */
export function boardNeighbour(columns: number, c: number, key: string): number | null {
  const k = key === 'ArrowLeft' ? c - 1 : key === 'ArrowRight' ? c + 1 : -1;
  return k >= 0 && k < columns ? k : null;
}

/**
 * How far to scroll a box per frame while something is dragged at height `y`
 * (window coordinates) over it: toward its top or bottom edge inside a band
 * of `band` pixels, faster the closer to the edge (at most `max`), else 0.
 */
export function edgeScroll(y: number, top: number, bottom: number, band = 48, max = 24): number {
  if (bottom - top <= 2 * band) return 0;
  if (y < top + band) return -Math.ceil(max * Math.min(1, (top + band - y) / band));
  if (y > bottom - band) return Math.ceil(max * Math.min(1, (y - (bottom - band)) / band));
  return 0;
}

/** The property whose insertion point is left of `p`: the one before it in the order of `k`, or null. */
export function propBefore(props: DbProp[], p: DbProp): string | null {
  const list = sortedProps(props);
  const i = list.findIndex((x) => x.id === p.id);
  return i > 0 ? list[i - 1].id : null;
}

/** Where a card dropped in a board column goes: after the card before the one it fell on, or after the column's last card. */
export function boardAfter(column: string[], dragged: string, target: string | null): string | null | undefined {
  const rest = column.filter((id) => id !== dragged);
  if (target === null) {
    const last = rest.at(-1);
    return last === undefined ? null : last;
  }
  const i = rest.indexOf(target);
  if (i < 0) return undefined;
  return i > 0 ? rest[i - 1] : null;
}

/** Whether a row's value of a property shows anything. */
export function hasValue(p: DbProp, row: DbRow): boolean {
  if (p.type === 'title') return !!rowTitle(row) || !!row.icon?.emoji;
  if (p.type === 'checkbox') return true;
  const v = row.values?.[p.id];
  if (!v) return false;
  if (v.text) return bare(v.text) !== '';
  if ('number' in v) return typeof v.number === 'number';
  if ('select' in v) return !!v.select && !!p.options?.some((o) => o.id === v.select);
  if (v.multi) return v.multi.some((id) => p.options?.some((o) => o.id === id));
  if ('date' in v) return !!v.date?.start;
  if (v.person) return v.person.length > 0;
  if (v.relation) return v.relation.length > 0;
  if ('short' in v) return !!v.short;
  if ('computed' in v) return !!v.computed;
  return v.label !== undefined || v.time !== undefined || v.by !== undefined;
}
