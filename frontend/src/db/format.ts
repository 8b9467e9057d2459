// The texts of database values in the interface language.
import { dateTime, dayLabel } from '../lib/format';
import { locale, msg } from '../lib/i18n.svelte';
import { bare } from '../lib/richtext';
import type { Computed, DateValue, DbProp, DbRow, Person } from './model';
import { formatNumber } from './model';

/** A date value's label: the start (today, tomorrow, yesterday or a short date, with its time), then " → " and the end. */
export function dateText(d: DateValue | null | undefined, now = new Date()): string {
  if (!d?.start) return '';
  const start = dayLabel(d.start.slice(0, 10), d.time ?? undefined, now);
  return d.end ? `${start} → ${dayLabel(d.end.slice(0, 10), d.end_time ?? undefined, now)}` : start;
}

export function numberText(n: number | null | undefined, prop: DbProp | undefined): string {
  return typeof n === 'number' ? formatNumber(n, prop?.cfg?.format, locale()) : '';
}

export function personName(id: string, people: Person[]): string {
  return people.find((p) => p.id === id)?.name || msg('dbv_unknown_person');
}

/** The text of a formula's or rollup's result. */
export function computedText(c: Computed | undefined, prop: DbProp | undefined, people: Person[]): string {
  if (!c) return '';
  if ('error' in c) return '⚠';
  if ('num' in c) return numberText(c.num, prop);
  if ('str' in c) return c.str;
  if ('bool' in c) return c.bool ? '✓' : '✗';
  if ('date' in c) {
    const d = c.date;
    if (typeof d === 'number') return dateTime(d);
    if (typeof d === 'string') return dateText({ start: d });
    return dateText(d as DateValue);
  }
  if ('person' in c) return people.find((p) => p.id === c.person)?.name || c.person.slice(0, 6);
  if ('page' in c) return c.title || msg('untitled');
  if ('list' in c) return c.list.map((x) => computedText(x, prop, people)).join(', ');
  return '';
}

/** The text of a formula error, with its arguments. */
export function formulaError(e: { code: string; args?: unknown[] }): string {
  return msg(`db_formula_err_${e.code}`, ...(e.args ?? []));
}

/**
 * The text of a cell that shows nothing but text (dates, times, unique ids,
 * texts, web addresses, e-mails, phones), or null for the types drawn with
 * chips, boxes, avatars or marks. Tables draw the plain ones without a
 * component of their own.
 */
export function plainCell(prop: DbProp, row: DbRow): string | null {
  const v = row.values?.[prop.id] ?? {};
  switch (prop.type) {
    case 'title': case 'select': case 'multi_select': case 'checkbox': case 'person': case 'created_by': case 'edited_by':
    case 'number': case 'relation': case 'formula': case 'rollup': return null;
    case 'date': return dateText(v.date);
    case 'created_time': case 'edited_time': return typeof v.time === 'number' ? dateTime(v.time) : '';
    case 'unique_id': return v.label ?? '';
    default: return v.short !== undefined ? v.short ?? '' : v.text ? bare(v.text) : '';
  }
}

/**
 * What a table cell or a card shows as text alone: the plain values, numbers
 * and the results of formulas and rollups that are neither errors nor check
 * marks; null for the values drawn with chips, boxes, avatars or marks.
 */
export function cellText(prop: DbProp, row: DbRow, people: Person[]): string | null {
  const plain = plainCell(prop, row);
  if (plain !== null) return plain;
  const v = row.values?.[prop.id] ?? {};
  if (prop.type === 'number') return numberText(v.number, prop);
  if ((prop.type === 'formula' || prop.type === 'rollup') && !(v.computed && ('error' in v.computed || 'bool' in v.computed)))
    return computedText(v.computed, prop, people);
  return null;
}

/** Whether the cell holds a number (drawn aligned to the right). */
export function numericCell(prop: DbProp, row: DbRow): boolean {
  if (prop.type === 'number') return true;
  const c = row.values?.[prop.id]?.computed;
  return (prop.type === 'formula' || prop.type === 'rollup') && !!c && 'num' in c;
}
