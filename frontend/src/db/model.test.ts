// The rules that turn a database's records into what its layouts draw and send.
import { describe, expect, it } from 'vitest';
import {
  allViewProps, barSpan, barWrites, boardAfter, boardNeighbour, boardStep, boardValue, drawnIndexes, edgeScroll, columnWidth, formatNumber, groupPreset, hasValue, isoDate,
  monthGrid, moveAfter, moveDate, newOptionColor, nextSort, parseNumber, placePopover, propBefore, readFilter,
  nearestStart, ruleForProp, slotLines, tableLines, ticks, visibleColumns, yearTicks, visibleProps, visibleSlice, writeFilter, type DbProp, type DbViewRecord, type QueryResult,
} from './model';

const P = (id: string, type: string, k: string, extra: Partial<DbProp> = {}): DbProp => ({ id, name: id.toUpperCase(), type, k, ...extra });
const props = [P('title', 'title', 'a0'), P('n', 'number', 'a1'), P('s', 'select', 'a2'), P('c', 'checkbox', 'a3'), P('d', 'date', 'a4')];
const view = (over: Partial<DbViewRecord> = {}): DbViewRecord =>
  ({ id: 'v', name: '', type: 'table', filter: null, sorts: [], group: null, props: [], opts: {}, ...over });
const ids = (list: DbProp[]) => list.map((p) => p.id);

describe('visible properties', () => {
  it('puts the title first in tables, then the shown ones, then every property the view does not list', () => {
    const v = view({ props: [{ id: 'd', show: true }, { id: 's', show: true }, { id: 'n', show: false }] });
    expect(ids(visibleProps(props, v))).toEqual(['title', 'd', 's', 'c']);
    expect(ids(visibleProps(props, v, 'board'))).toEqual(['d', 's']);
  });
  it('shows every property in a table that lists none, and only the title elsewhere', () => {
    expect(ids(visibleProps(props, view()))).toEqual(['title', 'n', 's', 'c', 'd']);
    expect(ids(visibleProps(props, view(), 'gallery'))).toEqual([]);
  });
  it('gives each column its width: the view’s, else 280 for the title, 90 for check boxes, 180 for the rest', () => {
    const v = view({ props: [{ id: 'n', show: true, w: 123 }] });
    expect(props.map((p) => columnWidth(v, p))).toEqual([280, 123, 180, 90, 180]);
  });
  it('writes every property but the title with its current show and width when one changes', () => {
    const v = view({ props: [{ id: 'n', show: false, w: 100 }] });
    const out = allViewProps(props, v, (vp) => (vp.id === 's' ? { ...vp, show: !vp.show } : vp));
    expect(out).toEqual([{ id: 'n', show: false, w: 100 }, { id: 's', show: false }, { id: 'c', show: true }, { id: 'd', show: true }]);
  });
});

describe('numbers', () => {
  it.each([
    [1234.5, undefined, 'en', '1234.5'],
    [1234.5678912, 'number_commas', 'en', '1,234.567891'],
    [0.12345, 'percent', 'en', '12.35%'],
    [1500, 'JPY', 'en', '¥1,500'],
    [1500, 'XYZ', 'en', '1500'],
    [3.5, 'euro', 'de', '3,50 €'],
    [3.5, 'dollar', 'en', '$3.50'],
    [1234.5, 'number_commas', 'es-ES', '1234,5'],
  ])('%d with format %s in %s is %s', (n, format, loc, want) => {
    expect(formatNumber(n, format, loc).replace(/\u00a0/g, ' ')).toBe(want);
  });
  it('reads a typed number with its first comma as the decimal point; empty is null, letters are refused', () => {
    expect([parseNumber('3,5'), parseNumber(' '), parseNumber('abc'), parseNumber('-2'), parseNumber('1,2,3')]).toEqual([3.5, null, undefined, -2, undefined]);
  });
});

describe('options, groups and moves', () => {
  it('cycles the colours of new options from gray to red', () => {
    expect([0, 4, 8, 9].map(newOptionColor)).toEqual(['gray', 'green', 'red', 'gray']);
  });
  it('presets a group’s value in new rows only for selects, multi-selects and check boxes', () => {
    expect(groupPreset(P('s', 'select', ''), 'o1')).toEqual({ select: 'o1' });
    expect(groupPreset(P('m', 'multi_select', ''), 'o1')).toEqual({ multi: ['o1'] });
    expect(groupPreset(P('c', 'checkbox', ''), 'true')).toEqual({ checkbox: true });
    expect(groupPreset(P('s', 'select', ''), '__none__')).toBeUndefined();
    expect(groupPreset(P('p', 'person', ''), 'u1')).toBeUndefined();
  });
  it('writes the board column’s value, empty for the column without one', () => {
    expect(boardValue(P('s', 'select', ''), '__none__')).toEqual({ select: null });
    expect(boardValue(P('m', 'multi_select', ''), 'o2')).toEqual({ multi: ['o2'] });
    expect(boardValue(P('m', 'multi_select', ''), '__none__')).toEqual({ multi: [] });
  });
  it('drops a table row after the target when it came from above, else after the row before it', () => {
    const order = ['a', 'b', 'c', 'd'];
    expect(moveAfter(order, 'a', 'c')).toBe('c');
    expect(moveAfter(order, 'd', 'b')).toBe('a');
    expect(moveAfter(order, 'c', 'a')).toBeNull();
  });
  it('drops a card before the card it falls on, or at the end of the column', () => {
    expect(boardAfter(['a', 'b', 'c'], 'x', 'b')).toBe('a');
    expect(boardAfter(['a', 'b', 'c'], 'x', 'a')).toBeNull();
    expect(boardAfter(['a', 'b', 'c'], 'x', null)).toBe('c');
    expect(boardAfter(['a', 'x'], 'x', null)).toBe('a');
    expect(boardAfter([], 'x', null)).toBeNull();
  });
  it('inserts left after the property before this one in the order of k', () => {
    expect(propBefore(props, props[2])).toBe('n');
    expect(propBefore(props, props[0])).toBeNull();
  });
  it('adds a sort on the first property not sorted on, else the title', () => {
    expect(nextSort(props, [{ prop: 'title' }])).toEqual({ prop: 'n', dir: 'asc' });
    expect(nextSort(props.slice(0, 1), [{ prop: 'title' }])).toEqual({ prop: 'title', dir: 'asc' });
  });
});

describe('filters', () => {
  it('reads a single rule, an and-list or an or-list, keeping only rules', () => {
    expect(readFilter({ prop: 'n', op: 'gt', v: 1 })).toEqual({ comb: 'and', rules: [{ prop: 'n', op: 'gt', v: 1 }] });
    expect(readFilter({ or: [{ prop: 'n', op: 'gt' }, { and: [] }] })).toEqual({ comb: 'or', rules: [{ prop: 'n', op: 'gt' }] });
    expect(readFilter(null)).toEqual({ comb: 'and', rules: [] });
  });
  it('writes one rule as an and-list, drops empty values and writes null without rules', () => {
    const r = readFilter({ prop: 'n', op: 'gt', v: 1 });
    expect(writeFilter(r.comb, r.rules)).toEqual({ and: [{ prop: 'n', op: 'gt', v: 1 }] });
    expect(writeFilter('or', [{ prop: 't', op: 'contains', v: '' }, { prop: 'c', op: 'is', v: false }])).toEqual({ or: [{ prop: 't', op: 'contains' }, { prop: 'c', op: 'is', v: false }] });
    expect(writeFilter('and', [])).toBeNull();
  });
  it('resets a rule moved to another property to its kind’s first operator', () => {
    expect(ruleForProp(P('t', 'text', ''))).toEqual({ prop: 't', op: 'is' });
    expect(ruleForProp(P('c', 'checkbox', ''))).toEqual({ prop: 'c', op: 'is', v: true });
    expect(ruleForProp(P('m', 'multi_select', ''))).toEqual({ prop: 'm', op: 'contains' });
    expect(ruleForProp(P('n', 'number', ''))).toEqual({ prop: 'n', op: 'eq' });
  });
});

describe('tables', () => {
  const row = (id: string) => ({ id, title: [{ t: id }], values: {} });
  const result = (groups: QueryResult['groups']): QueryResult =>
    ({ title: '', db: { props, views: [], templates: [] }, view: view(), rows: [row('a'), row('b')], groups, total: 2 });
  it('lists rows, or for groups a header, the rows unless folded and a New line, skipping hidden groups', () => {
    expect(tableLines(result(null), new Set()).map((l) => l.k)).toEqual(['row', 'row']);
    const groups = [
      { key: 'o1', label: 'One', rows: [row('a')], count: 1 },
      { key: '__none__', label: '', rows: [row('b')], count: 1 },
      { key: 'o2', label: 'Two', rows: [], count: 0, hidden: true },
    ];
    const lines = tableLines(result(groups), new Set(['__none__']));
    expect(lines.map((l) => `${l.k}:${l.k === 'row' ? l.row.id : l.g?.key}`)).toEqual(['head:o1', 'row:a', 'new:o1', 'head:__none__']);
    const open = tableLines(result(groups), new Set());
    expect(open.flatMap((l) => (l.k === 'row' ? [`${l.row.id}@${l.r}`] : []))).toEqual(['a@0', 'b@1']);
  });
  it('draws only the lines in view plus a margin', () => {
    expect(visibleSlice(10000, 34, 0, 680)).toEqual({ from: 0, to: 30 });
    expect(visibleSlice(10000, 34, 34 * 5000, 680)).toEqual({ from: 4990, to: 5030 });
    expect(visibleSlice(12, 34, 0, 680)).toEqual({ from: 0, to: 12 });
  });
  it('draws only the columns in view plus a margin, and all of them before the view is laid out', () => {
    const w = [280, 180, 180, 90, 180, 180, 180, 180];
    const cases: [number, number, number, { from: number; to: number; skip: number }][] = [
      [0, 600, 0, { from: 0, to: 3, skip: 0 }], // 280 + 180 + 180 reach 640
      [0, 600, 100, { from: 0, to: 4, skip: 0 }], // the margin takes the next one in
      [500, 300, 0, { from: 2, to: 5, skip: 460 }], // 460..640 is the first in view, 910 ends the last
      [460, 300, 0, { from: 2, to: 5, skip: 460 }], // the column ending at 460 is out of view
      [459, 300, 0, { from: 1, to: 5, skip: 280 }],
      [5000, 300, 0, { from: 7, to: 8, skip: 1270 }], // past the end: the last column still draws
      [0, 0, 0, { from: 0, to: 8, skip: 0 }],
      [0, 100000, 0, { from: 0, to: 8, skip: 0 }],
    ];
    for (const [left, width, margin, want] of cases) expect(visibleColumns(w, left, width, margin), `${left}+${width}`).toEqual(want);
    expect(visibleColumns([], 0, 600)).toEqual({ from: 0, to: 0, skip: 0 });
  });
  it('keeps a line in its slot while it stays in the slice, and gives entering lines the slots of those that left', () => {
    expect(slotLines(0, 3, 5)).toEqual([0, 1, 2, -1, -1]);
    const before = slotLines(40, 47, 7);
    const after = slotLines(43, 50, 7);
    for (let i = 43; i < 47; i++) expect(after.indexOf(i)).toBe(before.indexOf(i));
    expect([47, 48, 49].map((i) => after.indexOf(i)).sort()).toEqual([40, 41, 42].map((i) => before.indexOf(i)).sort());
    expect([...after].sort((a, b) => a - b)).toEqual([43, 44, 45, 46, 47, 48, 49]);
  });
  it('keeps the dragged or focused item drawn when it is out of the slice, in order, once', () => {
    expect(drawnIndexes({ from: 40, to: 44 }, 200, [])).toEqual([40, 41, 42, 43]);
    expect(drawnIndexes({ from: 40, to: 44 }, 200, [3, 42, 3, 120])).toEqual([3, 40, 41, 42, 43, 120]);
    expect(drawnIndexes({ from: 0, to: 2 }, 2, [-1, 5])).toEqual([0, 1]);
  });
  it('moves the keyboard between cards and columns, passing over empty columns', () => {
    const counts = [3, 0, 10, 1];
    expect(boardStep(counts, 0, 2, 'ArrowDown')).toBeNull();
    expect(boardStep(counts, 0, 1, 'ArrowDown')).toEqual({ c: 0, i: 2 });
    expect(boardStep(counts, 2, 0, 'ArrowUp')).toBeNull();
    expect(boardStep(counts, 0, 2, 'ArrowRight')).toEqual({ c: 2, i: 2 });
    expect(boardStep(counts, 2, 7, 'ArrowRight')).toEqual({ c: 3, i: 0 });
    expect(boardStep(counts, 2, 7, 'ArrowLeft')).toEqual({ c: 0, i: 2 });
    expect(boardStep(counts, 3, 0, 'ArrowRight')).toBeNull();
    expect(boardNeighbour(4, 0, 'ArrowRight')).toBe(1);
    expect(boardNeighbour(4, 0, 'ArrowLeft')).toBeNull();
    expect(boardNeighbour(4, 3, 'ArrowRight')).toBeNull();
  });
  it('scrolls while dragging only near an edge, faster closer to it', () => {
    expect(edgeScroll(400, 100, 900)).toBe(0);
    expect(edgeScroll(124, 100, 900)).toBe(-12);
    expect(edgeScroll(90, 100, 900)).toBe(-24);
    expect(edgeScroll(890, 100, 900)).toBeGreaterThan(0);
    expect(edgeScroll(110, 100, 180)).toBe(0);
  });
  it('says whether a value shows anything', () => {
    const r = { id: 'r', title: [], values: { s: { select: 'gone' }, n: { number: 0 }, d: { date: null } } };
    const withOpt = P('s', 'select', '', { options: [{ id: 'o', name: 'O', color: 'red' }] });
    expect([hasValue(withOpt, r), hasValue(props[1], r), hasValue(props[4], r), hasValue(props[0], r), hasValue(props[3], r)])
      .toEqual([false, true, false, false, true]);
  });
});

describe('calendar and timeline', () => {
  it('starts the six weeks on the Monday on or before the first, showing the previous month’s last days', () => {
    const days = monthGrid(2026, 11); // December 2026 starts on a Tuesday
    expect(days).toHaveLength(42);
    expect(isoDate(days[0])).toBe('2026-11-30');
    expect(isoDate(days[41])).toBe('2027-01-10');
    const march = monthGrid(2027, 2); // March 2027 starts on a Monday
    expect(isoDate(march[0])).toBe('2027-03-01');
  });
  it('moves a date to another day keeping its length and its other members', () => {
    expect(moveDate({ start: '2026-12-30', end: '2026-12-31', time: '09:00' }, '2027-01-05')).toEqual({ start: '2027-01-05', end: '2027-01-06', time: '09:00' });
    expect(moveDate({ start: '2026-03-28' }, '2026-03-30')).toEqual({ start: '2026-03-30' });
  });
  it('marks Mondays on the week scale and firsts of the month as major ticks', () => {
    const start = new Date(2026, 10, 28);
    const t = ticks(start, 14, 'week');
    expect(t.map((x) => isoDate(x.day))).toEqual(['2026-11-30', '2026-12-07']);
    expect(ticks(start, 14, 'month').map((x) => [isoDate(x.day), x.major])).toEqual([['2026-12-01', true]]);
  });
  it('gives the year to the first month in view and to each January', () => {
    const marks = ticks(new Date(2026, 9, 20), 180, 'month');
    const years = yearTicks(marks);
    expect(marks.filter((_, i) => years.has(i)).map((x) => isoDate(x.day))).toEqual(['2026-11-01', '2027-01-01']);
    expect(yearTicks(ticks(new Date(2026, 10, 2), 14, 'week')).size).toBe(0);
  });
  it('finds the nearest rows of an empty window: the earliest after it, else the latest before it', () => {
    const d = (s: string) => new Date(s + 'T00:00');
    expect(isoDate(nearestStart([d('2029-03-01'), d('2027-05-02')], [d('2020-01-01')])!)).toBe('2027-05-02');
    expect(isoDate(nearestStart([], [d('2020-01-01'), d('2024-02-03')])!)).toBe('2024-02-03');
    expect(nearestStart([], [])).toBeNull();
  });
  it('draws a bar from the start to the end, never ending before it starts', () => {
    const span = barSpan({ date: { start: '2026-12-10', end: '2026-12-08' } }, undefined)!;
    expect([isoDate(span.start), isoDate(span.end)]).toEqual(['2026-12-10', '2026-12-10']);
    const withEnd = barSpan({ date: { start: '2026-12-10' } }, { date: { start: '2026-12-12' } })!;
    expect(isoDate(withEnd.end)).toBe('2026-12-12');
  });
  it('writes a dragged bar’s start, with an end only when it is after the start or kept in its own property', () => {
    const span = { start: new Date(2026, 11, 10), end: new Date(2026, 11, 11) };
    expect(barWrites(span, 2, 2, false)).toEqual({ start: { date: { start: '2026-12-12', end: '2026-12-13' } } });
    expect(barWrites(span, 0, -3, false)).toEqual({ start: { date: { start: '2026-12-10' } } });
    expect(barWrites(span, 1, 1, true)).toEqual({ start: { date: { start: '2026-12-11' } }, end: { date: { start: '2026-12-12' } } });
  });
});

describe('popovers', () => {
  it('keep 8 px inside the window and move up when they would pass its bottom', () => {
    expect(placePopover(-50, 100, 300, 200, 1000, 800)).toEqual({ left: 8, top: 100 });
    expect(placePopover(900, 700, 300, 200, 1000, 800)).toEqual({ left: 692, top: 592 });
    expect(placePopover(10, 700, 300, 900, 1000, 800)).toEqual({ left: 10, top: 8 });
  });
});
