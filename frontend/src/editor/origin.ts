// The source row of a page that another application sent: which application,
// what the item was and when, and the way back to it.
import { msg } from '../lib/i18n.svelte';
import { shortDate } from '../lib/format';
import type { PageOrigin } from './model';

const APP_ICONS: Record<string, string> = { mail: 'mail', calendar: 'calendar_ltr', talk: 'chat', note: 'notebook' };

/** The icon of the sending application. */
export function originIcon(o: PageOrigin): string {
  return APP_ICONS[o.app ?? ''] ?? 'apps';
}

/** The item's own date when it has one that reads as a date, else when the page was made. */
function originDate(o: PageOrigin): number | null {
  const own = typeof o.date === 'number' ? o.date : typeof o.date === 'string' ? Date.parse(o.date) : NaN;
  if (Number.isFinite(own)) return own;
  return typeof o.at === 'number' && Number.isFinite(o.at) ? o.at : null;
}

/** "Label · date": the item's label, else who sent the e-mail, then the date. */
export function originText(o: PageOrigin, now = Date.now()): string {
  const what = o.label?.trim() || (o.from?.trim() ? msg('n10_origin_email_from', o.from.trim()) : msg('n10_origin_email'));
  const at = originDate(o);
  return at === null ? what : `${what} · ${shortDate(at, now)}`;
}
