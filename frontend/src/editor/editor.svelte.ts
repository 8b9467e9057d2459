// The one page editor of the window: its store and actions over the real
// back end, the chips' context, and the files side (attachments, pickers).
import { onLink } from '../lib/bridge';
import { accounts, acctView } from '../lib/accounts.svelte';
import { handOff, linkStore } from '../lib/link.svelte';
import { suiteLook } from '../lib/suite';
import { errText, fail } from '../lib/errors';
import { settings } from '../lib/settings.svelte';
import { refreshSidebar } from '../lib/sidebar.svelte';
import { msg } from '../lib/i18n.svelte';
import { dayLabel } from '../lib/format';
import { ac, cmd, openLink, pickPaths } from '../lib/api';
import { setDumpSource } from '../lib/shortcuts';
import { EditorActions } from './actions.svelte';
import { PageStore } from './store.svelte';
import { attachmentSpec, attUrl, isExecutable, toBase64 } from '../lib/attachments';
import { parentOf, type Block, type BlockSpec } from './model';
import { bare, keyBlock, type RichText } from '../lib/richtext';
import type { RenderCtx } from './render';
import { toast } from '../lib/toasts.svelte';
import { openPage } from '../lib/nav.svelte';
import { askText } from '../lib/prompt.svelte';

function debugLog(): ((line: string) => void) | null {
  if (!settings.info?.debugEdits) return null;
  return (line) => { void cmd('ui_log', { level: 'info', message: line }).catch(() => {}); };
}

export const store = new PageStore({
  call: ac,
  now: () => Date.now(),
  mono: () => performance.now(),
  setTimer: (f, ms) => setTimeout(f, ms),
  clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  onError: fail,
  get log() { return debugLog(); },
  signedIn: () => !!accounts.list.find((a) => a.id === accounts.active)?.configured,
  hasFocus: (key) => {
    const el = typeof document !== 'undefined' ? document.activeElement : null;
    return !!el && el.getAttribute('data-field') === key;
  },
  someone: () => msg('n10_someone'),
  describe: errText,
  storage: typeof localStorage === 'undefined' ? null : localStorage,
});

// Nothing is taken while the back end cannot be reached; once it answers again
// the page is read back as it has it.
onLink((link) => { if (link === 'up') void store.resume(); else store.halt(); });

export const actions = new EditorActions(store, {
  call: ac,
  onError: fail,
  warn: (t) => console.warn(t),
  caretRect: () => {
    const sel = typeof getSelection === 'function' ? getSelection() : null;
    if (!sel || !sel.rangeCount) return null;
    const rects = sel.getRangeAt(0).getClientRects();
    const r = rects[rects.length - 1] ?? sel.getRangeAt(0).getBoundingClientRect();
    return r && (r.width || r.height) ? { left: r.left, bottom: r.bottom, top: r.top } : null;
  },
  prompt: askText,
  openPage: (id) => openPage(id),
  openLink: (url) => { void openLink(url).catch(fail); },
  refreshSidebar: () => { void refreshSidebar(); },
  get log() { return debugLog(); },
});

/** Hands page `id` to another suite application as `action`, then says what happens next. */
export async function handOffPage(id: string, app: string, action: string) {
  try {
    if (store.page.id === id) await store.flushNow();
    const names: Record<string, string> = store.page.id === id ? { ...store.users } : {};
    const me = acctView();
    if (me?.userId && me.name) names[me.userId] = me.name;
    await handOff(accounts.active, id, app, action, names);
    const name = linkStore.apps.find((a) => a.app === app)?.name || suiteLook(app).name;
    toast(app === 'talk' ? msg('n11_talk_opened') : msg('n10_sent_to_app', name));
  } catch (e) {
    fail(e);
  }
}
actions.onSuite = (action) => { void handOffPage(store.page.id, action === 'mail.compose' ? 'mail' : 'calendar', action); };

setDumpSource(() => ({ id: store.page.id, view: store.view, queued: store.queued() }));

export function pageTitleText(id: string): string | null {
  const p = store.pages[id];
  if (!p) return null;
  const t = typeof p.title === 'string' ? p.title : bare(p.title as RichText);
  return t || msg('untitled');
}

export function dateLabel(day: string, time?: string | null): string {
  return dayLabel(day, time ?? undefined);
}

/** The attachment a media block shows: its id ('' when none), its record, whether it is on this device, its address. */
export function mediaOf(b: Block) {
  const att = typeof b.a?.att === 'string' ? b.a.att : '';
  return {
    att,
    rec: att ? store.view?.atts?.[att] : undefined,
    local: !!att && (store.view?.localAtts ?? []).includes(att),
    src: att ? attUrl(settings.info?.os ?? 'linux', accounts.active, store.page.id, att, store.page.attRev) : '',
  };
}

export const renderCtx: RenderCtx = {
  pageTitle: pageTitleText,
  pageIcon: (id) => {
    const icon = store.pages[id]?.icon;
    return icon && typeof icon === 'object' && typeof icon.emoji === 'string' ? icon.emoji : null;
  },
  userName: (id) => store.users[id] ?? null,
  dateLabel,
};

// ---------------------------------------------------------------- files

/** Puts new attachment blocks where the field's key says (Part of inserting files). */
async function placeAttachments(key: string | null, recs: BlockSpec[], place?: { parent: string | null; after: string | null }) {
  const view = store.view;
  if (!view || !recs.length) return;
  if (place) {
    store.page.selected = [];
    await store.structOp([{ op: 'new', specs: recs, parent: place.parent, after: place.after }]);
    return;
  }
  const id = key ? keyBlock(key) : null;
  const b = id && key === id ? store.blk(id) : undefined;
  store.page.selected = [];
  if (b) {
    const empty = b.t === 'p' && !(b.text ?? []).length && !(b.k?.length);
    const ops: Record<string, unknown>[] = [{ op: 'new', specs: recs, parent: parentOf(view, b.id), after: b.id }];
    if (empty) ops.push({ op: 'delete', ids: [b.id] });
    await store.structOp(ops);
  } else {
    await store.structOp([{ op: 'new', specs: recs, parent: null, after: view.roots[view.roots.length - 1] ?? null }]);
  }
}

/** Files from the clipboard or a drop: their bytes travel as base64. */
export async function insertFiles(key: string | null, files: File[], place?: { parent: string | null; after: string | null }) {
  const recs: BlockSpec[] = [];
  for (const f of files) {
    try {
      const data = toBase64(new Uint8Array(await f.arrayBuffer()));
      const res = await ac('add_attachment', { page: store.page.id, path: null, data, name: f.name, mime: f.type || null });
      recs.push(attachmentSpec(res));
    } catch (e) {
      fail(e);
    }
  }
  await placeAttachments(key, recs, place);
}

export async function insertPaths(key: string | null, paths: string[]) {
  const recs: BlockSpec[] = [];
  for (const path of paths) {
    try {
      recs.push(attachmentSpec(await ac('add_attachment', { page: store.page.id, path, data: null, name: null, mime: null })));
    } catch (e) {
      fail(e);
    }
  }
  await placeAttachments(key, recs);
}

export async function pickAndInsert(key: string | null, what: 'image' | 'audio' | 'file') {
  const req = what === 'image'
    ? { kind: 'open' as const, purpose: 'picture' as const, multiple: true, title: msg('nd_pick_title_images'), filterName: msg('blk_t_image'), extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'avif', 'heic'] }
    : what === 'audio'
      ? { kind: 'open' as const, purpose: 'attach' as const, multiple: true, title: msg('aud_t_audio'), filterName: msg('aud_t_audio'), extensions: ['ogg', 'opus', 'mp3', 'm4a', 'aac', 'wav', 'flac', 'webm'] }
      : { kind: 'open' as const, purpose: 'attach' as const, multiple: true, title: msg('blk_file_add') };
  try {
    const paths = await pickPaths(req);
    if (Array.isArray(paths) && paths.length) await insertPaths(key, paths);
  } catch (e) {
    fail(e);
  }
}

export async function saveAttachmentAs(att: string, name: string | undefined) {
  try {
    const dest = await pickPaths({ kind: 'save', purpose: 'save', title: msg('nd_pick_title_save'), name: name || 'file' });
    const path = Array.isArray(dest) ? dest[0] : (dest as unknown as string | null);
    if (!path) return;
    await ac('save_attachment_as', { page: store.page.id, att, dest: path });
    toast(msg('n9_saved'));
  } catch (e) {
    fail(e);
  }
}

/**
 * Opens a file attachment with the system's handler: never a program or a
 * script, and only after the user confirmed it.
 */
export function openAttachment(att: string) {
  const rec = store.view?.atts?.[att];
  const name = rec?.name ?? msg('blk_t_file');
  if (isExecutable(rec?.name, rec?.mime)) {
    toast(msg('nd_att_blocked', name), 'err', undefined, 8000);
    return;
  }
  toast(msg('nd_att_confirm', name), 'info', {
    label: msg('open'),
    run: () => { ac('open_attachment', { page: store.page.id, att, confirmed: true }).catch(fail); },
  }, 8000);
}

export { errText };
