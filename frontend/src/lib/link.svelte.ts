// The suite link as the window sees it: the other suite applications that are
// installed (for the application rail and the hand-offs) and the items they
// sent that wait for the user (the incoming item dialog).
import { ac, cmd, listenTo, type PageRef } from './api';
import { handOffPayload, type Names } from './handoff';
import { msg } from './i18n.svelte';

export interface SuiteApp { app: string; name: string; actions: string[]; unread: number | null }
export interface IncomingItem {
  id: string;
  fromApp: string;
  title: string;
  body: string;
  attachments: { name: string; size?: number }[];
  source: { kind?: string; label?: string | null; link?: string | null };
  verified: boolean;
}

function initial() {
  return { apps: [] as SuiteApp[], incoming: [] as IncomingItem[] };
}
const state = $state(initial());
export const linkStore: Readonly<ReturnType<typeof initial>> = state;

export function resetLink() { Object.assign(state, initial()); }

// A read answered after a newer one started writes nothing.
let appReads = 0;

/** The installed applications, with the mail application's unread count. */
export async function refreshApps() {
  const mine = ++appReads;
  let apps: SuiteApp[] = [];
  try {
    const list = (await cmd('link_apps')) ?? [];
    apps = list.map((a) => ({ app: String(a.app), name: String(a.name ?? ''), actions: Array.isArray(a.actions) ? a.actions.map(String) : [], unread: null }));
  } catch { apps = []; }
  if (apps.some((a) => a.app === 'mail')) {
    try {
      const n = await cmd('link_unread');
      const mail = apps.find((a) => a.app === 'mail')!;
      mail.unread = typeof n === 'number' ? n : null;
    } catch { /* the count stays unknown */ }
  }
  if (mine === appReads) state.apps = apps;
}

/** The items that wait; a failed read keeps the list shown. */
export async function refreshIncoming() {
  try {
    const list = await cmd('link_pending');
    state.incoming = (Array.isArray(list) ? list : []).map(toItem).filter((x): x is IncomingItem => x !== null);
  } catch { /* the old list stays */ }
}

function toItem(v: unknown): IncomingItem | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (typeof r.id !== 'string') return null;
  const source = r.source && typeof r.source === 'object' ? r.source as IncomingItem['source'] : {};
  const attachments = Array.isArray(r.attachments)
    ? r.attachments.filter((a) => a && typeof a === 'object').map((a) => ({ name: String((a as { name?: unknown }).name ?? ''), size: typeof (a as { size?: unknown }).size === 'number' ? (a as { size: number }).size : undefined }))
    : [];
  return {
    id: r.id, fromApp: typeof r.fromApp === 'string' ? r.fromApp : '', title: typeof r.title === 'string' ? r.title : '',
    body: typeof r.body === 'string' ? r.body : '', attachments, source, verified: r.verified === true,
  };
}

/** Whether an installed application `app` serves `action`. */
export function canHandOff(app: string, action: string): boolean {
  return state.apps.some((a) => a.app === app && a.actions.includes(action));
}

/** The installed applications as the back end lists them now (not the rail's copy). */
export const installedApps = () => cmd('link_apps');
/** Opens the item a page was made from in the application that sent it. */
export const openOrigin = (link: unknown) => cmd('link_open_back', { link });
/** Drops an incoming item without making a page of it. */
export const dismissIncoming = (id: string) => cmd('link_dismiss', { id });
/** Makes a page of an incoming item under `parent`; resolves to the page's id. */
export const acceptIncoming = (id: string, parent: PageRef, title: string) => ac('link_accept', { id, parent, title });

export async function launchApp(app: string) {
  await cmd('link_launch', { app });
}

/** Writes the page out and sends it to `app` as `action`. */
export async function handOff(account: string, id: string, app: string, action: string, names: Names = {}) {
  const out = await cmd('link_page_out', { account, id });
  let tzid: string | undefined;
  try { tzid = Intl.DateTimeFormat().resolvedOptions().timeZone || undefined; } catch { tzid = undefined; }
  const payload = handOffPayload(action, {
    id, out, now: new Date(), untitled: msg('untitled'), more: msg('n11_talk_more'), names, someone: msg('n10_someone'), tzid,
  });
  await cmd('link_send', { app, action, payload });
}

/** Reads both lists now, the applications again whenever the window gets the focus, the items on every "link" event. */
export function startLink(win: Window = window): () => void {
  void refreshApps();
  void refreshIncoming();
  const focus = () => void refreshApps();
  win.addEventListener('focus', focus);
  const stop = listenTo('link', () => void refreshIncoming());
  return () => { win.removeEventListener('focus', focus); stop(); };
}
