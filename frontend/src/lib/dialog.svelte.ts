// The one open dialog, if any, as a typed record per kind. Views open and
// close dialogs through `openDialog` and `closeDialog` only.
import type { TabId } from './views';

export interface Anchor { x: number; y: number; width: number; height: number }

export type Dialog =
  | { k: 'settings'; tab?: TabId; pair?: boolean }
  | { k: 'welcome'; account?: string }
  | { k: 'confirm'; title: string; text?: string; ok: string; danger?: boolean; typeName?: string; run: () => unknown }
  | { k: 'prompt'; title: string; value: string; ok: string; label?: string; run: (value: string) => unknown }
  | { k: 'history'; page: string }
  | { k: 'move'; page: { id: string; title: string } }
  | { k: 'suggest' }
  | { k: 'share'; page: string; anchor: Anchor }
  | { k: 'team'; text?: string }
  | { k: 'members'; space: string }
  | { k: 'safety'; user: string }
  | { k: 'import'; parent: string | null }
  | { k: 'viewer'; page: string; att: string; list: string[] };

/** The record of one kind of dialog. */
export type DialogOf<K extends Dialog['k']> = Extract<Dialog, { k: K }>;

// Kept as given (not deeply reactive): a dialog's record is replaced, never changed.
class DialogStore {
  open = $state.raw<Dialog | null>(null);
}
export const dialogs = new DialogStore();

export function openDialog(d: Dialog) {
  dialogs.open = d;
}

/** Closes the open dialog; with `d`, only when `d` is still the one open. */
export function closeDialog(d?: Dialog) {
  if (!d || dialogs.open === d) dialogs.open = null;
}
