// Counters that tell views to read their data again: one per page (`pages`),
// one for the page tree and the listings (`tree`) and one for teams and
// sharing (`team`). A view reads the counter it depends on; the events from
// the back end and the actions that change data raise them.

function initial() {
  return {
    pages: {} as Record<string, number>,
    tree: 0,
    team: 0,
  };
}

const state = $state(initial());
export const changes: Readonly<ReturnType<typeof initial>> = state;

/** Tells the views of these pages that they changed. */
export function bumpPages(keys: string[]) {
  if (!keys.length) return;
  const next = { ...state.pages };
  for (const k of keys) next[k] = (next[k] ?? 0) + 1;
  state.pages = next;
}

/** Tells the views of a page that it changed (its counter in `pages` rises). */
export function bumpPage(key: string) {
  bumpPages([key]);
}

/** Tells the views that show the tree or the listings to read them again. */
export function bumpTree() {
  state.tree++;
}

/** Tells the views of teams, sharing and the inbox to read them again. */
export function bumpTeam() {
  state.team++;
}

/** Back to the first state (tests). */
export function resetChanges() {
  Object.assign(state, initial());
}
