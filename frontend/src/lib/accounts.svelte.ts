// The accounts on this computer: their list, the one the window shows
// (`active`, whose id every account command carries), each account's sync
// status and the active account's unread inbox count.
import { ac, accountSource, cmd, type AccountView, type SyncStatus } from './api';
import { openDialog } from './dialog.svelte';
import { fail } from './errors';
import { syncErrorText } from './sidebar';
import { toast } from './toasts.svelte';

function initial() {
  return {
    list: [] as AccountView[],
    active: '',
    sync: {} as Record<string, SyncStatus>,
    inboxUnread: 0,
  };
}

const state = $state(initial());
export const accounts: Readonly<ReturnType<typeof initial>> = state;

accountSource(() => state.active);

/** The active account's record, if it is listed. */
export function acctView(): AccountView | null {
  return state.list.find((a) => a.id === state.active) ?? null;
}

/** The back end names the account's user id "user"; the views read `userId`. */
function accountViews(list: (AccountView & { user?: string })[] | null | undefined): AccountView[] {
  return (list ?? []).map((a) => (a.userId || !a.user ? a : { ...a, userId: a.user }));
}

/** Takes a list of accounts and the sync status each one carries. */
function takeList(list: (AccountView & { user?: string })[] | null | undefined, sync: Record<string, SyncStatus>) {
  state.list = accountViews(list);
  const next = { ...sync };
  for (const a of state.list) if (a.status) next[a.id] = a.status;
  state.sync = next;
}

/** Takes the accounts the back end listed at start and shows `active`, else the first. */
export function startAccounts(list: AccountView[] | null | undefined, active: string | undefined) {
  takeList(list, {});
  state.active = state.list.some((a) => a.id === active) ? active! : state.list[0]?.id ?? '';
}

/** Reads the list of accounts again. */
export async function loadAccounts() {
  try {
    takeList(await cmd('accounts_view'), state.sync);
  } catch (e) {
    console.error(e);
  }
}

/** Adds an account on this computer (to be set up through the welcome view); resolves to its id. */
export const newAccount = () => cmd('account_add');
/** Removes an account from this computer, revoking this device on the server. */
export const leaveAccount = (account: string) => cmd('leave', { account, revoke: true });

/** Makes `id` the account the window shows (the caller reads its data again). */
export function setActive(id: string) {
  state.active = id;
}

/**
 * Reads an account's sync status from the back end (events only tell of
 * changes); an account that went on a server since the list was read brings
 * the list again.
 */
export async function readSyncStatus(account: string = state.active) {
  if (!account) return;
  try {
    const s = await ac('sync_status', { account });
    if (s?.status) state.sync = { ...state.sync, [account]: { ...s.status, pending: s.pending ?? s.status.pending } };
    const listed = state.list.find((a) => a.id === account);
    if (listed && !!s?.configured !== listed.configured) await loadAccounts();
  } catch {
    // The last status known stays shown.
  }
}

export function setSyncStatus(account: string, status: SyncStatus) {
  state.sync = { ...state.sync, [account]: status };
  if (asked?.account !== account) return;
  if (status.state === 'syncing') asked.syncing = true;
  else if (asked.syncing) {
    clearTimeout(asked.timer);
    asked = null;
    const said = syncErrorText(status);
    if (said) toast(said, 'err', undefined, 9000);
  }
}

// A "Sync now" waiting for the end of the pass it asked for (given up after a minute).
let asked: { account: string; syncing: boolean; timer: ReturnType<typeof setTimeout> } | null = null;

/**
 * Asks for a sync pass now. A pass that cannot reach the server or fails
 * says why in a toast; one that succeeds shows in the sync indicator.
 */
export async function syncNow(account: string = state.active) {
  if (asked) clearTimeout(asked.timer);
  asked = { account, syncing: false, timer: setTimeout(() => { asked = null; }, 60000) };
  try {
    await ac('sync_now', { account });
  } catch (e) {
    clearTimeout(asked?.timer);
    asked = null;
    fail(e);
  }
}

/** Counts the active account's unread notices. */
export async function refreshInbox() {
  try {
    const list = await ac('inbox');
    state.inboxUnread = (list ?? []).filter((n) => n.read === false).length;
  } catch {
    state.inboxUnread = 0;
  }
}

/** Opens the settings where a phone or computer is paired: the account tab once it is on a server. */
export function showPairing() {
  openDialog(acctView()?.configured ? { k: 'settings', tab: 'account', pair: true } : { k: 'settings', tab: 'sync' });
}

/** Back to the first state (tests). */
export function resetAccounts() {
  Object.assign(state, initial());
}

/** Sets fields directly, as a test's starting point (tests). */
export function seedAccounts(patch: Partial<ReturnType<typeof initial>>) {
  Object.assign(state, patch);
}
