// A page whose edits cannot be sent (the right to write there is gone) is
// copied, with its local text and those edits, to the top of the user's
// personal space; the copy opens, and a toast says where it is.
import { ac } from '../lib/api';
import { fail } from '../lib/errors';
import { msg } from '../lib/i18n.svelte';
import { openPage } from '../lib/nav.svelte';
import { personalSpace, refreshSidebar } from '../lib/sidebar.svelte';
import { toast } from '../lib/toasts.svelte';
import { store } from './editor.svelte';

/** Gives the copy's id, or null when it could not be made (the error is shown). */
export async function copyToWritable(id: string): Promise<string | null> {
  try {
    // Without a personal space listed the back end refuses the place as one
    // it cannot write, and that error shows.
    const personal = personalSpace()?.id ?? '';
    if (store.page.id === id) await store.flushNow();
    const copy = await ac('duplicate_page', { id, withChildren: false, parent: { t: 'space', id: personal } });
    void refreshSidebar();
    openPage(copy);
    toast(msg('sync_copied', msg('tree_notebooks')));
    return copy;
  } catch (e) {
    fail(e);
    return null;
  }
}
