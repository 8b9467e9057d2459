// A short text asked of the user (a tag's name, a view's new name), answered
// in the small dialog the open page draws.

/** The question being asked, if one is open. */
export const promptState = $state({ open: false, title: '', label: '', value: '', button: '', resolve: null as ((v: string | null) => void) | null });

/** Asks for a text; the answer is null when the dialog is cancelled (or replaced by another question). */
export function askText(title: string, label: string, value: string, button: string): Promise<string | null> {
  promptState.resolve?.(null);
  return new Promise((resolve) => Object.assign(promptState, { open: true, title, label, value, button, resolve }));
}

/** Closes the dialog with its answer (null: cancelled). */
export function answerPrompt(v: string | null) {
  const r = promptState.resolve;
  promptState.open = false;
  promptState.resolve = null;
  r?.(v);
}
