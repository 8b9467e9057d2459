// Dates, times, sizes and durations in the interface language.
import { locale, msg, msgPlural } from './i18n.svelte';

// Making a formatter costs far more than using one, and a table draws hundreds
// of dates a frame while it scrolls: each language and set of options makes one.
const formatters = new Map<string, Intl.DateTimeFormat>();
function fmt(opts: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale()} ${JSON.stringify(opts)}`;
  let f = formatters.get(key);
  if (!f) formatters.set(key, (f = new Intl.DateTimeFormat(locale(), opts)));
  return f;
}

export function shortDate(ms: number, now = Date.now()): string {
  const d = new Date(ms);
  const withYear = d.getFullYear() !== new Date(now).getFullYear();
  return fmt(withYear ? { month: 'short', day: 'numeric', year: 'numeric' } : { month: 'short', day: 'numeric' }).format(d);
}

export function dateTime(ms: number): string {
  return fmt({ year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }).format(new Date(ms));
}

export function timeOnly(ms: number): string {
  return fmt({ hour: '2-digit', minute: '2-digit' }).format(new Date(ms));
}

/** "Just now", "5 min ago", "3 hours ago", else the short date; `edited` words it as an edit time. */
export function timeAgo(ms: number, edited = false, now = Date.now()): string {
  const min = Math.floor((now - ms) / 60000);
  if (min < 1) return msg(edited ? 'nd_edited_now' : 'nd_just_now');
  if (min < 60) return msgPlural(edited ? 'nd_edited_min' : 'nd_min_ago', min);
  const hours = Math.floor(min / 60);
  if (hours < 24) return msgPlural(edited ? 'nd_edited_hours' : 'nd_hours_ago', hours);
  return edited ? msg('tree_edited', shortDate(ms, now)) : shortDate(ms, now);
}

const two = (n: number) => String(n).padStart(2, '0');

/** The local calendar day as YYYY-MM-DD. */
export function isoDay(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** The local midnight of a text that starts with YYYY-MM-DD, else null. */
function dayStart(day: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(day);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

/** A YYYY-MM-DD text as the full date in the interface language ("Dec 16, 2026", "16 déc. 2026"); other texts unchanged. */
export function dayDate(day: string): string {
  const d = dayStart(day);
  return d ? fmt({ year: 'numeric', month: 'short', day: 'numeric' }).format(d) : day;
}

/** "Today", "Tomorrow", "Yesterday" or the short date for a YYYY-MM-DD text, with an optional time. */
export function dayLabel(day: string, time?: string, now = new Date()): string {
  const d = dayStart(day);
  if (!d) return day;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const diff = Math.round((d.getTime() - today.getTime()) / 86400000);
  const label = diff === 0 ? msg('blk_date_today') : diff === 1 ? msg('blk_date_tomorrow')
    : diff === -1 ? msg('blk_date_yesterday') : shortDate(d.getTime(), now.getTime());
  return time ? `${label} ${time}` : label;
}

/** A number in the locale's format (digit grouping, decimal mark). */
export function number(n: number, opts?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(locale(), opts).format(n);
}

export function byteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB'];
  let v = bytes;
  let u = -1;
  while (v >= 1024 && u < 2) { v /= 1024; u++; }
  const digits = v < 10 ? 1 : 0;
  const n = number(v, { minimumFractionDigits: digits, maximumFractionDigits: digits });
  return `${n} ${units[u]}`;
}

/** Seconds as m:ss, rounded, never negative. */
export function duration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds || 0));
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}
