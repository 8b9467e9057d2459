// The sidebar's rules: how notebooks and tags are coloured, where a dragged
// page lands, and the tree actions that call the back end. The data the
// sidebar shows is kept in sidebar.svelte.ts.
import { fail } from './errors';
import { loadKids, markOpen, refreshSidebar, setRenaming, sidebar } from './sidebar.svelte';
import { ac } from './api';
import { msg, msgPlural } from './i18n.svelte';
import { dateTime, timeAgo } from './format';
import type { PageRef, SyncStatus, TreeNode } from './api';
import { openDialog } from './dialog.svelte';
import { toast } from './toasts.svelte';
import { openPage } from './nav.svelte';

export const COLORS = ['green', 'blue', 'violet', 'rose', 'orange', 'amber', 'gray'] as const;

export const NOTEBOOK_ICONS: [key: string, icon: string, emoji: string][] = [
  ['notebook', 'notebook', '📓'], ['briefcase', 'briefcase', '💼'], ['heart', 'heart', '❤️'],
  ['airplane', 'airplane', '✈️'], ['food', 'food', '🍳'], ['book', 'book', '📚'],
  ['lightbulb', 'lightbulb', '💡'], ['home', 'home', '🏠'], ['people', 'people_team', '👥'],
  ['code', 'code', '💻'], ['calendar', 'calendar_ltr', '🗓️'], ['star', 'star', '⭐'],
  ['globe', 'globe', '🌍'], ['flag', 'flag', '🚩'], ['image', 'image', '🖼️'],
  ['mic', 'mic', '🎙️'], ['folder', 'folder', '📁'], ['sparkle', 'sparkle', '✨'],
];

export const STICKY_COLORS: Record<string, string> = {
  yellow: 'rgb(255,229,128)', pink: 'rgb(255,196,222)', green: 'rgb(184,240,176)',
  blue: 'rgb(166,214,255)', purple: 'rgb(216,200,255)', glass: 'var(--bg-subtle)',
};
export const stickySwatch = (c: string) => STICKY_COLORS[c] ?? STICKY_COLORS.yellow;

/** h = h × 31 + unit over the UTF-16 units, as a signed 32-bit value. */
export function hash32(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}
const pick = <T>(list: readonly T[], h: number) => list[((h % list.length) + list.length) % list.length];

export interface NotebookLook { color: string; icon: string | null; letter: string | null }

export function emojiOf(icon: unknown): string {
  if (typeof icon === 'string') return icon;
  const emoji = icon && typeof icon === 'object' ? (icon as { emoji?: unknown }).emoji : undefined;
  if (typeof emoji === 'string') return emoji;
  return '';
}

export function notebookLook(prefs: Record<string, unknown>, id: string, icon: unknown, title: string): NotebookLook {
  const pref = prefs['desk.nb.' + id] as { c?: string; i?: string } | undefined;
  if (pref && typeof pref === 'object' && typeof pref.c === 'string' && pref.c) {
    const entry = NOTEBOOK_ICONS.find(([k]) => k === pref.i);
    return { color: pref.c, icon: entry ? entry[1] : 'notebook', letter: null };
  }
  const emoji = emojiOf(icon);
  if (emoji === '💼') return { color: 'violet', icon: 'briefcase', letter: null };
  if (emoji === '❤️' || emoji === '♥️') return { color: 'orange', icon: 'heart', letter: null };
  if (emoji === '✈️') return { color: 'blue', icon: 'airplane', letter: null };
  if (emoji === '🍳' || emoji === '🍽️') return { color: 'amber', icon: 'food', letter: null };
  const color = pick(['violet', 'orange', 'blue', 'rose', 'amber', 'green', 'gray'], hash32(id));
  const first = [...title.trim()][0];
  const letter = emoji || (first ? first.toUpperCase() : '');
  return letter ? { color, icon: null, letter } : { color, icon: 'notebook', letter: null };
}

export function tagColor(prefs: Record<string, unknown>, tag: { id: string; name: string }): string {
  const pref = prefs['desk.tag.' + tag.id];
  if (typeof pref === 'string') return pref;
  return pick(['violet', 'rose', 'amber', 'blue', 'green', 'orange'], hash32(tag.name.toLowerCase()));
}

// The causes of a stopped sync the interface names, by the status's code:
// [short text for the footer and the title bar, what happened and what to do].
const SYNC_CAUSES: Record<string, [string, string]> = {
  certificate_mismatch: ['sync_cause_cert', 'sync_cause_cert_tip'],
  unauthorized: ['sync_cause_gone', 'sync_cause_gone_tip'],
  device_revoked: ['sync_cause_revoked', 'sync_cause_revoked_tip'],
};

/**
 * What the interface says about the error that ended the last sync pass: a
 * catalogue message for its cause and what to do, never the engine's own
 * text (which stays a detail). A server that cannot be reached is said too.
 */
export function syncErrorText(status: SyncStatus | undefined): string {
  if (status?.state === 'offline') return msg('sync_cause_offline_tip');
  if (status?.state !== 'error') return '';
  return msg(SYNC_CAUSES[status.errorCode ?? '']?.[1] ?? 'sync_cause_other_tip');
}

/**
 * When the last pass that reached its end ran: while sync is stopped or the
 * server cannot be reached, as a date and time (a relative "Just now" would
 * read as a sync that works); else relative to `now`.
 */
export function lastSyncText(status: SyncStatus | undefined, now = Date.now()): string {
  const at = status?.lastSyncAt;
  if (!at) return '';
  const stopped = status.state === 'offline' || status.state === 'error';
  return msg('nd_off_last_sync', stopped ? dateTime(at) : timeAgo(at, false, now));
}

/** The sync indicator of the title bar, the sidebar and settings. */
export function syncPill(status: SyncStatus | undefined, configured: boolean) {
  if (!configured) return { text: msg('nd_off_local'), tip: msg('nd_off_local_tip'), pill: 'local' };
  switch (status?.state) {
    case 'syncing': return { text: msg('nd_off_syncing'), tip: msg('nd_off_syncing'), pill: 'sync' };
    case 'offline': return { text: msgPlural('nd_off_offline', status.pending ?? 0), tip: syncErrorText(status), pill: 'off' };
    case 'error': return { text: msg(SYNC_CAUSES[status.errorCode ?? '']?.[0] ?? 'nd_off_error'), tip: syncErrorText(status), pill: 'err' };
    default: return { text: msg('nd_off_ok'), tip: msg('nd_off_ok_tip'), pill: 'ok' };
  }
}

// ---------------------------------------------------------------- dragging

export const dragState = { id: '' };
export const DRAG_TYPE = 'text/x-plumwick-page';

export type Drop = 'before' | 'after' | 'in';
/** Where a drop lands from the pointer's height within the row (0 top, 1 bottom). */
export function dropAt(r: number): Drop {
  return r < 0.28 ? 'before' : r > 0.72 ? 'after' : 'in';
}

export const nodeRef = (n: Pick<TreeNode, 'id' | 'isDb'>): PageRef => ({ t: n.isDb ? 'db' : 'page', id: n.id });

export async function movePage(id: string, parent: PageRef, after: string | null, inside = false) {
  try {
    if (parent.id === id) return;
    let target = after;
    if (inside) {
      const key = `${parent.t}:${parent.id}`;
      const list = sidebar.kids[key] ?? (await ac('children', { parent })) ?? [];
      const others = list.filter((k) => k.id !== id);
      target = others.length ? others[others.length - 1].id : null;
    }
    await ac('move_page', { id, parent, after: target });
    await refreshSidebar();
  } catch (e) {
    fail(e);
  } finally {
    dragState.id = '';
  }
}

/** Drops page `id` relative to `row`, which sits in `siblings` under `parent`. */
export async function dropOnRow(id: string, row: TreeNode, parent: PageRef, siblings: TreeNode[], where: Drop) {
  if (id === row.id) {
    dragState.id = '';
    return;
  }
  if (where === 'in') {
    markOpen(row.id);
    return movePage(id, nodeRef(row), null, true);
  }
  if (where === 'after') return movePage(id, parent, row.id);
  const i = siblings.findIndex((s) => s.id === row.id);
  return movePage(id, parent, i > 0 ? siblings[i - 1].id : null);
}

/** Dropped on the "Notebooks" header: to the end of the personal space's top level. */
export function dropOnNotebooks(id: string, spaceId: string) {
  const list = (sidebar.kids[`space:${spaceId}`] ?? []).filter((k) => k.id !== id);
  return movePage(id, { t: 'space', id: spaceId }, list.length ? list[list.length - 1].id : null);
}

// ---------------------------------------------------------------- tree actions

export async function saveTitle(node: { id: string; title: string }, text: string) {
  setRenaming('');
  const title = text.trim();
  if (title === node.title) return;
  try {
    await ac('set_title', { id: node.id, title });
    await refreshSidebar();
  } catch (e) {
    fail(e);
  }
}

export async function setFavorite(id: string, favorite: boolean) {
  try {
    await ac('set_favorite', { id, favorite });
    await refreshSidebar();
  } catch (e) {
    fail(e);
  }
}

export async function duplicate(id: string) {
  try {
    const copy = await ac('duplicate_page', { id, withChildren: true });
    toast(msg('tree_duplicated'));
    await refreshSidebar();
    openPage(copy);
  } catch (e) {
    fail(e);
  }
}

/** Stores a notebook's colour and icon; `color`/`icon` null keeps the other choice. */
export async function setNotebookLook(node: { id: string; icon?: unknown; title: string }, color: string | null, icon: string | null) {
  const pref = sidebar.prefs['desk.nb.' + node.id] as { c?: string; i?: string } | undefined;
  const c = color ?? pref?.c ?? notebookLook(sidebar.prefs, node.id, node.icon, node.title).color ?? 'green';
  const i = icon ?? pref?.i ?? 'notebook';
  try {
    await ac('set_user_pref', { name: 'desk.nb.' + node.id, value: { c, i } });
    const emoji = NOTEBOOK_ICONS.find(([k]) => k === i)?.[2];
    if (icon && emoji) await ac('set_meta', { id: node.id, field: 'icon', value: { emoji } });
    await refreshSidebar();
  } catch (e) {
    fail(e);
  }
}

export async function setTagColor(tagId: string, color: string) {
  try {
    await ac('set_user_pref', { name: 'desk.tag.' + tagId, value: color });
    await refreshSidebar();
  } catch (e) {
    fail(e);
  }
}

export function renameTag(tag: { id: string; name: string }) {
  openDialog({
    k: 'prompt', title: msg('rename'), value: tag.name, ok: msg('rename'),
    run: async (name: string) => {
      try { await ac('rename_tag', { id: tag.id, name }); await refreshSidebar(); } catch (e) { fail(e); }
    },
  });
}

export function deleteTag(tag: { id: string; name: string }) {
  openDialog({
    k: 'confirm', title: msg('tree_tag_delete_title', tag.name), text: msg('tree_tag_delete_text'),
    ok: msg('delete'), danger: true,
    run: async () => {
      try { await ac('delete_tag', { id: tag.id }); await refreshSidebar(); } catch (e) { fail(e); }
    },
  });
}

export { loadKids };
