// The application's start and the operations that span several stores:
// booting the window, choosing an account, creating and trashing pages, and
// the events the back end sends. The state itself lives in stores by concern
// (settings, theme, accounts, sidebar, changes, avatars, nav, dialogs, overlay,
// toasts).
import { onReconnect } from './bridge';
import { ac, cmd, listenTo, type ExternalRequest, type PageRef, type TeamNotice, type WsNotice } from './api';
import { accounts, acctView, loadAccounts, readSyncStatus, refreshInbox, resetAccounts, setActive, setSyncStatus, startAccounts } from './accounts.svelte';
import { loadAvatars, resetAvatars, scheduleAvatars } from './avatars.svelte';
import { bumpPages, bumpTeam, bumpTree, resetChanges } from './changes.svelte';
import { closeDialog, openDialog } from './dialog.svelte';
import { fail } from './errors';
import { sharerLabel } from './team';
import { loadLanguage, msg } from './i18n.svelte';
import { forgetHistory, goBack, nav, onNavigate, openPage, resetNav, savedRoute, showRoute } from './nav.svelte';
import { openPalette, resetOverlay } from './overlay.svelte';
import { loadSettings, resetSettings, settings } from './settings.svelte';
import {
  forgetTree, isStickyPage, loadKids, markOpen, personalSpace, refreshSidebar, resetSidebar, revealInTree,
  scheduleSidebar, startCollapsed,
} from './sidebar.svelte';
import { followSystemTheme, loadTheme, resetTheme } from './theme.svelte';
import { resetToasts, toast } from './toasts.svelte';
import { followFileJobs, resetFileJobs } from './filejobs.svelte';

import { resetWelcome } from './welcome.svelte';
import { resetPhraseJob } from './account.svelte';
import { resetLink } from './link.svelte';

// `ready`: the start is done and the main window may show.
const state = $state({ ready: false });
export const app: Readonly<typeof state> = state;

/** Puts every store back to its first state (tests, and nothing else). */
export function resetApp() {
  state.ready = false;
  resetSettings();
  resetTheme();
  resetAccounts();
  resetSidebar();
  resetChanges();
  resetAvatars();
  resetToasts();
  resetFileJobs();
  resetOverlay();
  closeDialog();
  resetNav();
  resetWelcome();
  resetPhraseJob();
  resetLink();
}

// Opening a page reveals it in the tree.
onNavigate((route) => { if (route.k === 'page') void revealInTree(route.id); });

// ---------------------------------------------------------------- accounts

/** Shows account `id`: its sidebar, an empty history and its inbox count. */
export async function switchAccount(id: string) {
  if (id === accounts.active) return;
  setActive(id);
  forgetTree();
  forgetHistory();
  try { await cmd('set_active', { account: id }); } catch { /* the choice is only remembered */ }
  await refreshSidebar();
  void refreshInbox();
  void readSyncStatus(id);
}

// ---------------------------------------------------------------- pages

/** Where a new page goes when no parent is chosen: the open page, when the setting asks so, else the personal space. */
function defaultParent(): PageRef {
  if (nav.route.k === 'page' && settings.values.newInCurrent === true) return { t: 'page', id: nav.route.id };
  return { t: 'space', id: personalSpace()?.id ?? acctView()?.personalSpace ?? '' };
}

export async function newPage(parent?: PageRef,
                              opts: { title?: string; after?: string | null; icon?: unknown; open?: boolean } = {}) {
  const ref = parent ?? defaultParent();
  try {
    const id = await ac('create_page', {
      parent: ref, title: opts.title ?? '', after: opts.after ?? null, icon: opts.icon ?? null, blocks: null,
    });
    if (ref.t !== 'space') markOpen(ref.id);
    await loadKids(ref);
    if (opts.open !== false) openPage(id);
    return id;
  } catch (e) {
    fail(e);
    return null;
  }
}

/** A new page made from a saved template, where a new page goes, then opened. */
export async function newPageFromTemplate(template: string, parent?: PageRef) {
  const ref = parent ?? defaultParent();
  try {
    const id = await ac('create_from_template', { template, parent: ref, after: null });
    if (ref.t !== 'space') markOpen(ref.id);
    await loadKids(ref);
    openPage(id);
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

// ---------------------------------------------------------------- events

export function onWs(n: WsNotice) {
  if (n.account !== accounts.active) {
    if (n.team) void loadAccounts();
    return;
  }
  const pages = n.pages ?? [];
  const sticky = pages.some((p) => (p.kind === 'stored' || p.kind === 'remote') && isStickyPage(p.id));
  if (n.tree || n.team || sticky) scheduleSidebar();
  if (n.team) {
    bumpTeam();
    void refreshInbox();
  }
  bumpPages(pages);
}

export function onTeam(p: TeamNotice) {
  if (p.account !== accounts.active) return;
  const ev = p.event ?? { t: '' };
  if (ev.t === 'removedFromSpace') toast(msg('team_access_removed', ev.name ?? ''), 'info', undefined, 9000);
  else if (ev.t === 'pageSharedWithMe') void sharedWithMe(ev);
  bumpTeam();
  scheduleSidebar();
}

/** Says who shared a page: the event names the sharer by user id, the toast by the name the account knows. */
async function sharedWithMe(ev: TeamNotice['event']) {
  const person = ev.by ? await ac('person', { user: ev.by }).catch(() => null) : null;
  toast(msg('ntc_shared', sharerLabel(person)), 'info', { label: msg('open'), run: () => ev.doc && openPage(ev.doc) }, 9000);
}

const PAGE_LINK = /^plumwick:(?:\/\/)?page\/([A-Za-z0-9_:-]+)$/;
export function onExternal(p: ExternalRequest) {
  if (p.action === 'newPage') void newPage();
  else if (p.action === 'search') openPalette();
  else if (p.action === 'link' && typeof p.text === 'string') {
    const m = PAGE_LINK.exec(p.text);
    if (m) openPage(m[1]);
    else openDialog({ k: 'team', text: p.text });
  }
}

// ---------------------------------------------------------------- boot

export async function boot() {
  const info = await cmd('app_info');
  loadSettings(info);
  loadTheme();
  startCollapsed(settings.values.sidebarCollapsed === true);
  await loadLanguage(settings.values.language || 'system');
  startAccounts(info?.accounts, info?.active);
  await refreshSidebar();
  // After a reload the tab shows what it showed, with the open page revealed
  // in the tree; a page that is gone leaves the tab on Home.
  const saved = savedRoute(accounts.active);
  if (saved?.k === 'page') {
    if (await revealInTree(saved.id)) showRoute(saved);
  } else if (saved) showRoute(saved);

  void refreshInbox();
  void loadAvatars();
  void readSyncStatus();
  state.ready = true;
  // The first date shown loads the locale's data, a tenth of a second or more:
  // load it while nothing else runs rather than when a page opens.
  const idle = globalThis.requestIdleCallback ?? ((f: () => void) => setTimeout(f, 200));
  idle(() => { new Date(0).toLocaleString(); });
  listenTo('ws', (n) => {
    onWs(n);
    if (n.account === accounts.active && n.team) scheduleAvatars();
  });
  listenTo('sync', (p) => setSyncStatus(p.account, p.status));
  listenTo('team', onTeam);
  followFileJobs();
  // Events sent while the socket was down are lost: read the state again,
  // the open page and who is on it included.
  onReconnect(() => {
    void loadAccounts().then(() => readSyncStatus());
    void refreshSidebar();
    void refreshInbox();
    bumpTree();
    if (nav.route.k === 'page') {
      const id = nav.route.id;
      bumpPages([{ id, kind: 'remote' }, { id, kind: 'peers' }]);
    }
  });
  followSystemTheme();
}
