// The account tab's long step: a new recovery phrase (slow key work on the
// back end). It lives outside the settings dialog, so closing the dialog does
// not lose a phrase that is still being made: when it arrives, the dialog
// opens again to show it once. Leaving the tab forgets it.
import { ac } from './api';
import { dialogs, openDialog } from './dialog.svelte';

function initial() {
  return { account: '', busy: false, phrase: '', error: null as unknown };
}

const state = $state(initial());
export const phraseJob: Readonly<ReturnType<typeof initial>> = state;

/** Makes a new recovery phrase for `account`; the old one stops working. */
export async function renewPhrase(account: string) {
  if (state.busy) return;
  Object.assign(state, initial(), { account, busy: true });
  try {
    const phrase = await ac('change_phrase', { account });
    if (state.account !== account) return;
    state.phrase = phrase;
    if (dialogs.open?.k !== 'settings') openDialog({ k: 'settings', tab: 'account' });
  } catch (e) {
    if (state.account === account) state.error = e;
  } finally {
    if (state.account === account) state.busy = false;
  }
}

/** Forgets a shown phrase or error (the tab closed); a running step goes on. */
export function forgetPhrase() {
  if (!state.busy) Object.assign(state, initial());
}

/** Back to the first state (tests). */
export function resetPhraseJob() {
  Object.assign(state, initial());
}

/** Whether a phrase is the active account's recovery phrase. */
export const isRecoveryPhrase = (phrase: string) => ac('check_phrase', { phrase });
