// The welcome view's state: the step, the pasted code and its kind, the
// fields, the running connection and the recovery phrase to show once. It
// lives outside the view, so a connection keeps going when the dialog is
// closed and its phrase is still shown when it arrives; it is forgotten when
// the view finishes.
import { ac, cmd } from './api';
import { loadAccounts, readSyncStatus } from './accounts.svelte';
import { closeDialog, dialogs, openDialog } from './dialog.svelte';
import { errMessage } from './errors';
import { msg } from './i18n.svelte';
import { setSetting } from './settings.svelte';
import { refreshSidebar } from './sidebar.svelte';
import { toast } from './toasts.svelte';
import { connectErrorText, detectKind, type CodeKind, type WelcomeStep } from './welcome';

function initial() {
  return {
    account: '',
    step: 'start' as WelcomeStep,
    choice: 'connect' as 'connect' | 'local',
    code: '',
    phrase: '',
    server: '',
    kind: null as CodeKind | null,
    busy: false,
    error: '',
    /** The back end's own words for the error, shown as a tooltip. */
    detail: '',
    newPhrase: '',
    deviceName: '',
  };
}

const state = $state(initial());
export const welcome: Readonly<ReturnType<typeof initial>> = state;

/** Starts the view for `account`, unless a connection of it is running or its new phrase waits to be read. */
export function startWelcome(account: string) {
  if (state.account === account && (state.busy || state.newPhrase)) return;
  Object.assign(state, initial(), { account });
}

let detecting = 0;

/** Takes the pasted text and finds its kind; only the last text's answer counts. */
export async function setCode(text: string) {
  state.code = text;
  const seq = ++detecting;
  const kind = await detectKind(text, (t) => cmd('inspect_code', { text: t }));
  if (seq === detecting) state.kind = kind;
}

export function setField(name: 'phrase' | 'server' | 'deviceName', value: string) {
  state[name] = value;
}

export function choose(choice: 'connect' | 'local') {
  state.choice = choice;
}

/** Moves to a step, clearing the error. */
export function goStep(step: WelcomeStep) {
  if (state.busy) return;
  state.step = step;
  state.error = '';
  state.detail = '';
}

function failWith(e: unknown) {
  state.error = connectErrorText(e, msg);
  const detail = errMessage(e);
  state.detail = detail === state.error ? '' : detail;
}

/** Shows a new recovery phrase, opening the view again if it was closed meanwhile. */
function showPhrase(account: string, phrase: string) {
  state.newPhrase = phrase;
  state.step = 'phrase';
  if (dialogs.open?.k !== 'welcome') openDialog({ k: 'welcome', account });
}

/** Connects the account with the pasted code, as its kind says. */
export async function connect() {
  if (state.busy) return;
  const account = state.account;
  let text = state.code.trim();
  let kind = state.kind;
  const name = state.deviceName.trim() || null;
  state.error = '';
  state.detail = '';
  if (kind === 'short' && !state.server.trim()) {
    state.error = msg('nd_wl_server_hint');
    return;
  }
  state.busy = true;
  try {
    if (kind === 'short') {
      const server = state.server.trim();
      // Ask the server about itself first: a wrong address or a server that
      // does not answer fails here, before the code is spent.
      await cmd('check_server', { url: server });
      const resolved = await ac('team_op', { account, op: { op: 'resolveCode', code: text, server } });
      text = typeof resolved === 'string' ? resolved : '';
      state.code = text;
      state.kind = kind = 'invite';
    }
    if (kind === 'bootstrap') {
      const made = await ac('create_account', { account, text, name });
      await readSyncStatus(account);
      showPhrase(account, made?.phrase ?? '');
      void loadAccounts();
      return;
    }
    if (kind === 'pair' || kind === 'recover') {
      const phrase = kind === 'recover' ? state.phrase.trim() : null;
      await ac('pair', { account, text, phrase, name });
      await readSyncStatus(account);
      toast(msg('n9_connected'));
      await finishWelcome();
      return;
    }
    if (kind === 'invite') {
      const joined = await ac('join_invite', { account, text, name, profile: null });
      await readSyncStatus(account);
      if (joined?.recoveryPhrase) {
        showPhrase(account, joined.recoveryPhrase);
        void loadAccounts();
      } else await finishWelcome();
      return;
    }
    state.error = msg('ob_invalid_code');
  } catch (e) {
    if (state.account === account) failWith(e);
  } finally {
    if (state.account === account) state.busy = false;
  }
}

/** Ends the view: the account counts as welcomed, the phrase is forgotten and the overlay closes. */
export async function finishWelcome() {
  const account = state.account;
  Object.assign(state, initial());
  const open = dialogs.open;
  if (open?.k === 'welcome') closeDialog(open);
  if (account) await setSetting(`welcomed:${account}`, true);
  await loadAccounts();
  await refreshSidebar();
}

/**
 * Closes the overlay. A shown phrase is forgotten with it (the view ends); a
 * running connection goes on and reopens the view if it brings a phrase.
 */
export function closeWelcome() {
  if (state.step === 'phrase') {
    void finishWelcome();
    return;
  }
  const open = dialogs.open;
  if (open?.k === 'welcome') closeDialog(open);
}

/** Back to the first state (tests). */
export function resetWelcome() {
  Object.assign(state, initial());
  detecting = 0;
}
