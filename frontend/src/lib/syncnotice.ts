// What the sync status says of one page: its edits the server refused, or
// changes of others that could not bring it up to date. The back end gives
// codes; each maps to a catalogue key here, an unknown one to a general one.
import type { RefusedPage, SyncStatus, UnsyncedPage } from './api';

// Refusals the back end mends and sends again by itself (a move, a new key).
const MENDED = new Set(['unknown_doc', 'doc_deleted', 'key_epoch_stale', 'rate_limited']);

const REFUSED_WHY: Record<string, string> = {
  role_forbidden: 'sync_why_no_right',
  forbidden: 'sync_why_no_right',
  unknown_doc: 'sync_why_moved',
  doc_deleted: 'sync_why_moved',
  too_large: 'sync_why_too_large',
};

const UNSYNCED_WHY: Record<string, string> = {
  change_missing: 'sync_why_missing',
  change_invalid: 'sync_why_invalid',
  author_may_not_write: 'sync_why_not_writer',
};

/** The server's code of a refusal: its own member, else the reason's first word. */
export function refusedCode(r: RefusedPage): string {
  return r.code || r.reason.split(':')[0].trim();
}

/** The catalogue key of a refusal's reason. */
export function refusedWhy(r: RefusedPage): string {
  return REFUSED_WHY[refusedCode(r)] ?? 'sync_why_other';
}

/** The catalogue key of the reason a page was not brought up to date. */
export function unsyncedWhy(u: UnsyncedPage): string {
  return UNSYNCED_WHY[u.code ?? ''] ?? 'sync_why_invalid';
}

/**
 * Whether a refusal will not pass by itself (the right to write is gone, a
 * change the server never takes): the page is then offered as a copy where
 * the user can write. Mended ones are sent again by the back end.
 */
export function offersCopy(r: RefusedPage): boolean {
  return !MENDED.has(refusedCode(r));
}

export type PageNotice =
  | { kind: 'refused'; why: string; copy: boolean; changes: number }
  | { kind: 'unsynced'; why: string };

/** The notices of one page, its refused edits first. */
export function pageNotices(status: SyncStatus | undefined, page: string): PageNotice[] {
  const out: PageNotice[] = [];
  const refused = status?.refused?.find((r) => r.page === page);
  if (refused) out.push({ kind: 'refused', why: refusedWhy(refused), copy: offersCopy(refused), changes: refused.changes });
  const unsynced = status?.unsynced?.find((u) => u.doc === page);
  if (unsynced) out.push({ kind: 'unsynced', why: unsyncedWhy(unsynced) });
  return out;
}
