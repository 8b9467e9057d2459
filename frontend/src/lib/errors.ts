// What the interface says about a failed call: its catalogue's message for the
// error code, in the chosen language; the back end's own text (which names the
// details, in the engine's language) only as a second line; `fail` shows it
// as an error toast.
import { answered, currentLink, UNREACHED } from './bridge';
import { msg } from './i18n.svelte';
import { toast } from './toasts.svelte';

/** Error code → message key; codes not listed say "err_failed". */
const KEYS: Record<string, string> = {
  offline: 'err_offline',
  forbidden: 'err_forbidden',
  not_available: 'err_not_available',
  not_found: 'err_not_found',
  block_gone: 'err_block_gone',
  read_only: 'err_read_only',
  io: 'err_io',
  unreadable: 'err_unreadable',
  invalid_digest: 'err_unreadable',
  bad_request: 'err_invalid',
  bad: 'err_invalid',
  invalid: 'err_invalid',
  invalid_field: 'err_invalid',
  invalid_item: 'err_invalid',
  invalid_id: 'err_invalid',
  conflict: 'err_conflict',
  cycle: 'err_cycle',
  query_limit: 'err_query_limit',
  no_dialog: 'err_no_dialog',
  no_window: 'err_no_dialog',
  not_downloaded: 'err_not_downloaded',
};

/** Codes whose message says all there is: the back end's text adds no detail line. */
const WHOLE = new Set(['forbidden', 'no_dialog', 'no_window', 'not_downloaded']);

/** Engine texts without a code of their own that the interface says in its own words. */
const TEXTS: Record<string, string> = {
  'importación cancelada': 'c1_import_cancelled',
  'exportación cancelada': 'c1_export_cancelled',
};

function field(e: unknown, name: 'code' | 'message'): string | undefined {
  if (!e || typeof e !== 'object' || !(name in e)) return undefined;
  const v = (e as Record<string, unknown>)[name];
  return v === undefined || v === null ? undefined : String(v);
}

/** The error's code; "error" for a plain text. */
export function errCode(e: unknown): string {
  return field(e, 'code') ?? 'error';
}

/** The back end's own text of the error. */
export function errMessage(e: unknown): string {
  return field(e, 'message') ?? (typeof e === 'string' ? e : String(e));
}

/** The message key the interface shows for an error. */
export function errKey(e: unknown): string {
  const code = errCode(e);
  // The back end answered that a server it asked is out of reach.
  if (code === 'offline' && answered(e)) return 'err_server_offline';
  if (code in KEYS) return KEYS[code];
  if (code === 'error' && Object.hasOwn(TEXTS, errMessage(e))) return TEXTS[errMessage(e)];
  // A call whose arguments the back end refused before running it.
  if (code === 'error' && errMessage(e).startsWith('invalid args')) return 'err_invalid';
  return 'err_failed';
}

/** The catalogue's message for the error, in the chosen language. */
export function errText(e: unknown): string {
  return msg(errKey(e));
}

/** The back end's text as a detail line; empty when it says nothing more. */
export function errDetail(e: unknown): string {
  const code = errCode(e);
  if ((code === 'offline' && !answered(e)) || WHOLE.has(code) || (code === 'error' && Object.hasOwn(TEXTS, errMessage(e)))) return '';
  const text = errMessage(e).trim();
  return text === code || text === errText(e) ? '' : text;
}

/**
 * Shows a failed call as an error toast: the catalogue's message with the back
 * end's text as its second line. A call that found no back end is not toasted
 * while the connection bar says so. `text` stands for the catalogue's message
 * where a view has a more precise one.
 */
export function fail(e: unknown, text = errText(e)) {
  // One failure that two layers report (a save the page store has shown,
  // rethrown to the export that waited for it) is shown once.
  if (e && typeof e === 'object') {
    if (shown.has(e)) return;
    shown.add(e);
  }
  console.error(e);
  if (UNREACHED.has(errCode(e)) && !answered(e) && currentLink() !== 'up') return;
  toast(text, 'err', undefined, 8000, errDetail(e) || undefined);
}

const shown = new WeakSet<object>();
