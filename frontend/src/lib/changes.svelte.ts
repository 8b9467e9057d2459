// Counters that tell views to read their data again: per page and kind of
// notice (`pages[id][kind]`), one for the page tree and the listings (`tree`)
// and one for teams and sharing (`team`). A view reads the counter it depends
// on; the events from the back end and the actions that change data raise them.
import type { PageNotice } from './api';

export type PageCounts = Partial<Record<PageNotice['kind'], number>>;

function initial() {
  return {
    pages: {} as Record<string, PageCounts>,
    tree: 0,
    team: 0,
  };
}

const state = $state(initial());
export const changes: Readonly<ReturnType<typeof initial>> = state;

/** Tells the views of these pages what changed about them. */
export function bumpPages(notices: readonly PageNotice[]) {
  if (!notices.length) return;
  const next = { ...state.pages };
  for (const { id, kind } of notices) {
    const counts = { ...next[id] };
    counts[kind] = (counts[kind] ?? 0) + 1;
    next[id] = counts;
  }
  state.pages = next;
}

/** Tells the views of a page that its stored state changed. */
export function bumpPage(id: string) {
  bumpPages([{ id, kind: 'stored' }]);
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
