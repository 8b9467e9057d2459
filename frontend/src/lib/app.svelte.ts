// The application store: one reactive record that every view reads, and the
// operations that change it (boot, navigation, sidebar data, toasts, settings,
// theme, accounts, events from the back end).
import { currentLink, listen, onReconnect, UNREACHED, type CallError } from './bridge';
import { ac, accountSource, cmd } from './api';
import { forgetHistory, goBack, nav, onNavigate, openPage, resetNav, savedRoute, showRoute } from './nav.svelte';
import { closeDialog, openDialog } from './dialog.svelte';
import { errCode, errDetail, errText } from './errors';
import { openPalette, resetOverlay } from './overlay.svelte';
import { resetToasts, toast } from './toasts.svelte';
import { loadLanguage, msg } from './i18n.svelte';
import type { AccountView, AppInfo, PageRef, Space, SyncStatus, TreeNode } from './api';


function initial() {
  return {
    ready: false,
    info: null as AppInfo | null,
    accounts: [] as AccountView[],
    acct: '',
    spaces: [] as Space[],
    favorites: [] as { id: string; title: string; icon?: unknown }[],
    tags: [] as { id: string; name: string }[],
    kids: {} as Record<string, TreeNode[]>,
    open: {} as Record<string, boolean>,
    prefs: {} as Record<string, unknown>,
    sticky: { root: null, colors: {} } as { root: string | null; colors: Record<string, string> },
    sync: {} as Record<string, SyncStatus>,
    inboxUnread: 0,
    collapsed: false,
    theme: 'system' as 'system' | 'light' | 'dark',
    dark: false,
    accent: 'jade' as 'jade' | 'blue',
    settings: {} as Record<string, any>,
    pageBump: {} as Record<string, number>,
    treeBump: 0,
    teamBump: 0,
    renaming: '',
  };
}

export const app = $state(initial());

/** Puts the store back to its first state (tests, and nothing else). */
export function resetApp() {
  Object.assign(app, initial());
  resetToasts();
  resetOverlay();
  closeDialog();
  resetNav();
  sidebarTimer = null;
  avatarTimer = null;
}

// ---------------------------------------------------------------- calls

accountSource(() => app.acct);
// Opening a page reveals it in the tree.
onNavigate((route) => { if (route.k === 'page') void revealInTree(route.id); });

/**
 * Shows a failed call as an error toast: the catalogue's message with the back
 * end's text as its second line. A call that found no back end is not toasted
 * while the connection bar says so.
 */
export function fail(e: unknown) {
  console.error(e);
  if (UNREACHED.has(errCode(e)) && currentLink() !== 'up') return;
  toast(errText(e), 'err', undefined, 8000, errDetail(e) || undefined);
}

// ---------------------------------------------------------------- sidebar

export const pkey = (ref: PageRef) => `${ref.t}:${ref.id}`;

/**
 * A copy of `o` that the store keeps as it is. The sidebar's records (the
 * child lists, the open rows) are replaced whole, never changed in place: a
 * record without a prototype keeps `$state` from wrapping it, and each of the
 * thousands of rows a list can hold, in proxies of their own.
 */
export function unwrapped<T>(o: Record<string, T>): Record<string, T> {
  return Object.assign(Object.create(null), o);
}

export async function loadKids(ref: PageRef) {
  try {
    const list = await ac('children', { parent: ref });
    app.kids = unwrapped({ ...app.kids, [pkey(ref)]: list ?? [] });
  } catch (e) {
    console.error(e);
  }
}

export async function toggleOpen(node: { id: string; t?: 'space' | 'page' | 'db' }, open?: boolean) {
  const key = node.t === 'space' ? `space:${node.id}` : node.id;
  const next = open ?? !app.open[key];
  if (next) {
    const ref: PageRef = { t: node.t ?? 'page', id: node.id };
    if (!(pkey(ref) in app.kids)) await loadKids(ref);
  }
  app.open = unwrapped({ ...app.open, [key]: next });
}

export async function revealInTree(id: string): Promise<boolean> {
  try {
    const path = await ac('path_of', { id });
    const open = { ...app.open };
    // A page of a team space shows inside its space's row.
    const space = app.spaces.find((s) => s.id === path?.[0]?.spaceId);
    if (space && space.kind !== 'personal') {
      open[`space:${space.id}`] = true;
      if (!(`space:${space.id}` in app.kids)) await loadKids({ t: 'space', id: space.id });
    }
    for (const a of (path ?? []).filter((p) => p.id !== id)) {
      open[a.id] = true;
      if (!(`page:${a.id}` in app.kids)) await loadKids({ t: a.isDb ? 'db' : 'page', id: a.id });
    }
    app.open = unwrapped(open);
    scrollToOpenRow();
    return true;
  } catch {
    /* a page that went away meanwhile: nothing to reveal */
    return false;
  }
}

/** Brings the open page's row into the sidebar's view once its lists have opened. */
function scrollToOpenRow() {
  setTimeout(() => globalThis.document?.querySelector('.sidebar .tree-row.selected')?.scrollIntoView?.({ block: 'nearest' }), 300);
}

const orEmpty = <T>(p: Promise<T>, empty: T): Promise<T> => p.then((v) => v ?? empty, () => empty);

export async function refreshSidebar() {
  if (!app.acct) return;
  const [spaces, favorites, tags, prefs, sticky] = await Promise.all([
    orEmpty(ac('spaces'), []),
    orEmpty(ac('favorites'), []),
    orEmpty(ac('tags'), []),
    orEmpty(ac('user_prefs'), {}),
    orEmpty(ac('sticky_info'), { root: null, colors: {} }),
  ]);
  app.spaces = spaces;
  app.favorites = favorites;
  app.tags = tags;
  app.prefs = prefs;
  app.sticky = { root: sticky.root ?? null, colors: sticky.colors ?? {} };
  const keys = new Set([...spaces.map((s) => `space:${s.id}`), ...Object.keys(app.kids)]);
  const entries = await Promise.all([...keys].map(async (key) => {
    const i = key.indexOf(':');
    const parent = { t: key.slice(0, i), id: key.slice(i + 1) };
    return [key, await orEmpty(ac('children', { parent }), [])] as const;
  }));
  app.kids = unwrapped(Object.fromEntries(entries));
  app.treeBump++;
}

let sidebarTimer: ReturnType<typeof setTimeout> | null = null;
export function scheduleSidebar() {
  if (sidebarTimer) return;
  sidebarTimer = setTimeout(() => {
    sidebarTimer = null;
    void refreshSidebar();
  }, 150);
}

// ---------------------------------------------------------------- accounts

export function acctView(): AccountView | null {
  return app.accounts.find((a) => a.id === app.acct) ?? null;
}

export function personalSpace(): Space | null {
  return app.spaces.find((s) => s.kind === 'personal') ?? null;
}

/** The back end names the account's user id "user"; the views read `userId`. */
function accountViews(list: (AccountView & { user?: string })[] | null | undefined): AccountView[] {
  return (list ?? []).map((a) => (a.userId || !a.user ? a : { ...a, userId: a.user }));
}

export async function loadAccounts() {
  try {
    app.accounts = accountViews(await cmd('accounts_view'));
    const sync = { ...app.sync };
    for (const a of app.accounts) if (a.status) sync[a.id] = a.status;
    app.sync = sync;
  } catch (e) {
    console.error(e);
  }
}

export async function switchAccount(id: string) {
  if (id === app.acct) return;
  app.acct = id;
  app.kids = {};
  app.open = {};
  forgetHistory();
  try { await cmd('set_active', { account: id }); } catch { /* the choice is only remembered */ }
  await refreshSidebar();
  void refreshInbox();
}

export async function refreshInbox() {
  try {
    const list = await ac('inbox');
    app.inboxUnread = (list ?? []).filter((n) => n.read === false).length;
  } catch {
    app.inboxUnread = 0;
  }
}

export function showPairing() {
  openDialog(acctView()?.configured ? { k: 'settings', tab: 'account', pair: true } : { k: 'settings', tab: 'sync' });
}

export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (!words.length) return '?';
  const first = [...words[0]][0] ?? '';
  const last = words.length > 1 ? [...words[words.length - 1]][0] ?? '' : '';
  return (first + last).toUpperCase();
}

const AV_COLORS = ['#0E7C61', '#AE2C77', '#5F52CB', '#B63600', '#1164CC', '#935A00', '#037687', '#606369'];
export function avColor(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return AV_COLORS[Math.abs(h) % 8];
}

// ---------------------------------------------------------------- pages

export async function newPage(parent?: PageRef,
                              opts: { title?: string; after?: string | null; icon?: unknown; open?: boolean } = {}) {
  let ref = parent;
  if (!ref) {
    if (nav.route.k === 'page' && app.settings.newInCurrent === true) ref = { t: 'page', id: nav.route.id };
    else ref = { t: 'space', id: personalSpace()?.id ?? acctView()?.personalSpace ?? '' };
  }
  try {
    const id = await ac('create_page', {
      parent: ref, title: opts.title ?? '', after: opts.after ?? null, icon: opts.icon ?? null, blocks: null,
    });
    if (ref.t !== 'space') app.open = unwrapped({ ...app.open, [ref.id]: true });
    await loadKids(ref);
    if (opts.open !== false) openPage(id);
    return id;
  } catch (e) {
    fail(e);
    return null;
  }
}

export async function trashPage(id: string, _title?: string) {
  try {
    await ac('trash_page', { id });
    toast(msg('tree_moved_to_trash'), 'ok', {
      label: msg('undo'),
      run: () => { ac('restore_page', { id }).then(refreshSidebar, fail); },
    });
    if (nav.route.k === 'page' && nav.route.id === id) goBack();
  } catch (e) {
    fail(e);
  }
}

// ---------------------------------------------------------------- settings and theme

export async function setSetting(key: string, value: unknown) {
  app.settings = { ...app.settings, [key]: value };
  try {
    const all = await cmd('set_settings', { patch: { [key]: value } });
    if (all !== null && all !== undefined) app.settings = all;
  } catch (e) {
    fail(e);
  }
}

function systemDark(): boolean {
  return typeof matchMedia !== 'undefined' && matchMedia('(prefers-color-scheme: dark)').matches;
}

export function applyTheme(animate = false) {
  app.dark = app.theme === 'dark' || (app.theme === 'system' && systemDark());
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.dataset.theme = app.dark ? 'dark' : 'light';
  root.dataset.app = 'note';
  if (app.accent === 'blue') root.dataset.accent = 'azul';
  else delete root.dataset.accent;
  root.dataset.os = app.info?.os || 'linux';
  const scale = Number(app.settings.textScale);
  root.style.setProperty('zoom', scale && scale !== 100 ? String(scale / 100) : '');
  if (animate) {
    root.classList.add('theme-anim');
    setTimeout(() => root.classList.remove('theme-anim'), 300);
  }
}

/** Chooses the theme, keeps it in the settings and applies it. */
export function setTheme(theme: 'system' | 'light' | 'dark') {
  app.theme = theme;
  void setSetting('theme', theme);
  applyTheme(true);
}

/** Switches between light and dark from the mode shown now. */
export function flipTheme() {
  setTheme(app.dark ? 'light' : 'dark');
}

export function setAccent(accent: 'jade' | 'blue') {
  app.accent = accent;
  void setSetting('accent', accent);
  applyTheme(true);
}

/** Hides or shows the sidebar and keeps the choice. */
export function setCollapsed(collapsed: boolean) {
  app.collapsed = collapsed;
  void setSetting('sidebarCollapsed', collapsed);
}

/** Starts editing the title of a tree row ('' ends it). */
export function setRenaming(id: string) {
  app.renaming = id;
}

/** Expands a tree node without loading its children. */
export function markOpen(key: string) {
  app.open = unwrapped({ ...app.open, [key]: true });
}

/** Tells the views of a page that it changed (its counter in `pageBump` rises). */
export function bumpPage(key: string) {
  app.pageBump = { ...app.pageBump, [key]: (app.pageBump[key] ?? 0) + 1 };
}

// ---------------------------------------------------------------- events

export interface WsNotice { account: string; tree?: boolean; team?: boolean; pages?: string[] }

export function onWs(n: WsNotice) {
  if (n.account !== app.acct) {
    if (n.team) void loadAccounts();
    return;
  }
  const pages = n.pages ?? [];
  const sticky = (id: string) => id === app.sticky.root || id in app.sticky.colors;
  if (n.tree || n.team || pages.some((p) => sticky(p.replace(/^remote:/, '')))) scheduleSidebar();
  if (n.team) {
    app.teamBump++;
    void refreshInbox();
  }
  if (pages.length) {
    const bump = { ...app.pageBump };
    for (const p of pages) bump[p] = (bump[p] ?? 0) + 1;
    app.pageBump = bump;
  }
}

export function onTeam(p: { account: string; event: { t: string; name?: string; by?: string; doc?: string } }) {
  if (p.account !== app.acct) return;
  const ev = p.event ?? { t: '' };
  if (ev.t === 'removedFromSpace') toast(msg('team_access_removed', ev.name ?? ''), 'info', undefined, 9000);
  else if (ev.t === 'pageSharedWithMe')
    toast(msg('ntc_shared', ev.by ?? ''), 'info', { label: msg('open'), run: () => ev.doc && openPage(ev.doc) }, 9000);
  app.teamBump++;
  scheduleSidebar();
}

const PAGE_LINK = /^plumwick:(?:\/\/)?page\/([A-Za-z0-9_:-]+)$/;
export function onExternal(p: { action: string; text?: string }) {
  if (p.action === 'newPage') void newPage();
  else if (p.action === 'search') openPalette();
  else if (p.action === 'link' && typeof p.text === 'string') {
    const m = PAGE_LINK.exec(p.text);
    if (m) openPage(m[1]);
    else openDialog({ k: 'team', text: p.text });
  }
}

// ---------------------------------------------------------------- avatars

export const avatarStore = $state({ map: {} as Record<string, { small: string; large: string }> });
let avatarTimer: ReturnType<typeof setTimeout> | null = null;

async function loadAvatars() {
  try { avatarStore.map = (await cmd('avatars_view')) ?? {}; } catch { /* pictures are optional */ }
}

// ---------------------------------------------------------------- boot

export async function boot() {
  const info = await cmd('app_info');
  app.info = info;
  app.settings = info?.settings ?? {};
  app.theme = app.settings.theme || 'system';
  app.accent = app.settings.accent || 'jade';
  app.collapsed = app.settings.sidebarCollapsed === true;
  applyTheme();
  await loadLanguage(app.settings.language || 'system');
  app.accounts = accountViews(info?.accounts);
  const sync: Record<string, SyncStatus> = {};
  for (const a of app.accounts) if (a.status) sync[a.id] = a.status;
  app.sync = sync;
  app.acct = app.accounts.some((a) => a.id === info?.active) ? info.active! : app.accounts[0]?.id ?? '';
  await refreshSidebar();
  // After a reload the tab shows what it showed, with the open page revealed
  // in the tree; a page that is gone leaves the tab on Home.
  const saved = savedRoute(app.acct);
  if (saved?.k === 'page') {
    if (await revealInTree(saved.id)) showRoute(saved);
  } else if (saved) showRoute(saved);

  void refreshInbox();
  void loadAvatars();
  app.ready = true;
  // The first date shown loads the locale's data, a tenth of a second or more:
  // load it while nothing else runs rather than when a page opens.
  const idle = globalThis.requestIdleCallback ?? ((f: () => void) => setTimeout(f, 200));
  idle(() => { new Date(0).toLocaleString(); });
  listen('ws', (n: WsNotice) => {
    onWs(n);
    if (n.account === app.acct && n.team && !avatarTimer)
      avatarTimer = setTimeout(() => { avatarTimer = null; void loadAvatars(); }, 400);
  });
  listen('sync', (p: { account: string; status: SyncStatus }) => { app.sync = { ...app.sync, [p.account]: p.status }; });
  listen('team', onTeam);
  // Events sent while the socket was down are lost: read the state again.
  onReconnect(() => {
    void loadAccounts();
    void refreshSidebar();
    void refreshInbox();
    app.treeBump++;
  });
  if (typeof matchMedia !== 'undefined')
    matchMedia('(prefers-color-scheme: dark)').addEventListener?.('change', () => applyTheme(true));
}

export type { CallError };
export { errText };
