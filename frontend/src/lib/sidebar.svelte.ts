// What the sidebar shows of the active account: its spaces, favourites and
// tags, the page tree's child lists and open rows, the user's preferences
// (notebook and tag colours), the sticky-note pages, whether the sidebar is
// hidden and which row's title is being edited. The sidebar's rules and tree
// actions are in sidebar.ts.
import { ac, type PageRef, type Space, type TreeNode } from './api';
import { answered, UNREACHED } from './bridge';
import { accounts } from './accounts.svelte';
import { bumpTree } from './changes.svelte';
import { setSetting } from './settings.svelte';

function initial() {
  return {
    spaces: [] as Space[],
    favorites: [] as { id: string; title: string; icon?: unknown }[],
    tags: [] as { id: string; name: string }[],
    kids: {} as Record<string, TreeNode[]>,
    open: {} as Record<string, boolean>,
    prefs: {} as Record<string, unknown>,
    sticky: { root: null, colors: {} } as { root: string | null; colors: Record<string, string> },
    collapsed: false,
    renaming: '',
  };
}

const state = $state(initial());
export const sidebar: Readonly<ReturnType<typeof initial>> = state;

export const pkey = (ref: PageRef) => `${ref.t}:${ref.id}`;

/**
 * A copy of `o` that the store keeps as it is. The sidebar's records (the
 * child lists, the open rows) are replaced whole, never changed in place: a
 * record without a prototype keeps `$state` from wrapping it, and each of the
 * thousands of rows a list can hold, in proxies of their own.
 */
export function unwrapped<T>(o: Record<string, T>): Record<string, T> {
  return Object.assign(Object.create(null), o);
}

export function personalSpace(): Space | null {
  return state.spaces.find((s) => s.kind === 'personal') ?? null;
}

/** Whether page `id` is the sticky notes' root or one of the notes. */
export function isStickyPage(id: string): boolean {
  return id === state.sticky.root || id in state.sticky.colors;
}

// Counts the sidebar's full reads: a read answered after a newer one started
// writes nothing, so lists never go back to what they were before a change.
let reads = 0;

export async function loadKids(ref: PageRef) {
  const started = reads;
  try {
    const list = await ac('children', { parent: ref });
    // A full read started meanwhile has this list too, and newer.
    if (started !== reads && pkey(ref) in state.kids) return;
    state.kids = unwrapped({ ...state.kids, [pkey(ref)]: list ?? [] });
  } catch (e) {
    console.error(e);
  }
}

export async function toggleOpen(node: { id: string; t?: 'space' | 'page' | 'db' }, open?: boolean) {
  const key = node.t === 'space' ? `space:${node.id}` : node.id;
  const next = open ?? !state.open[key];
  if (next) {
    const ref: PageRef = { t: node.t ?? 'page', id: node.id };
    if (!(pkey(ref) in state.kids)) await loadKids(ref);
  }
  state.open = unwrapped({ ...state.open, [key]: next });
}

/** Expands a tree node without loading its children. */
export function markOpen(key: string) {
  state.open = unwrapped({ ...state.open, [key]: true });
}

/** Opens the rows above page `id` (and its team space's row) so that its row shows. */
export async function revealInTree(id: string): Promise<boolean> {
  try {
    const path = await ac('path_of', { id });
    const open = { ...state.open };
    // A page of a team space shows inside its space's row.
    const space = state.spaces.find((s) => s.id === path?.[0]?.spaceId);
    if (space && space.kind !== 'personal') {
      open[`space:${space.id}`] = true;
      if (!(`space:${space.id}` in state.kids)) await loadKids({ t: 'space', id: space.id });
    }
    for (const a of (path ?? []).filter((p) => p.id !== id)) {
      open[a.id] = true;
      if (!(`page:${a.id}` in state.kids)) await loadKids({ t: a.isDb ? 'db' : 'page', id: a.id });
    }
    state.open = unwrapped(open);
    scrollToOpenRow();
    return true;
  } catch {
    /* a page that went away meanwhile: nothing to reveal */
    return false;
  }
}

/** Brings the open page's row into the sidebar's view once its lists have opened. */
function scrollToOpenRow() {
  setTimeout(() => globalThis.document?.querySelector('.sidebar .tree-row.selected')?.scrollIntoView?.({ block: 'nearest' }), 300);
}

// A read that never reached the back end (it is not answering) ends the
// refresh, so that the sidebar keeps what it shows instead of empty lists;
// an error the back end gave reads as an empty list.
const unreached = (e: unknown) =>
  !answered(e) && !!e && typeof e === 'object' && UNREACHED.has(String((e as { code?: unknown }).code));
const orEmpty = <T>(p: Promise<T>, empty: T): Promise<T> =>
  p.then((v) => v ?? empty, (e) => { if (unreached(e)) throw e; return empty; });

/** Reads everything the sidebar shows again, the child lists it holds included. */
export async function refreshSidebar() {
  if (!accounts.active) return;
  const read = ++reads;
  let lists;
  try {
    lists = await Promise.all([
      orEmpty(ac('spaces'), []),
      orEmpty(ac('favorites'), []),
      orEmpty(ac('tags'), []),
      orEmpty(ac('user_prefs'), {}),
      orEmpty(ac('sticky_info'), { root: null, colors: {} }),
    ]);
  } catch {
    return;
  }
  if (read !== reads) return;
  const [spaces, favorites, tags, prefs, sticky] = lists;
  state.spaces = spaces;
  state.favorites = favorites;
  state.tags = tags;
  state.prefs = prefs;
  state.sticky = { root: sticky.root ?? null, colors: sticky.colors ?? {} };
  const keys = new Set([...spaces.map((s) => `space:${s.id}`), ...Object.keys(state.kids)]);
  let entries;
  try {
    entries = await Promise.all([...keys].map(async (key) => {
      const i = key.indexOf(':');
      const parent = { t: key.slice(0, i), id: key.slice(i + 1) };
      return [key, await orEmpty(ac('children', { parent }), [])] as const;
    }));
  } catch {
    return;
  }
  if (read !== reads) return;
  // A list loaded while this read was under way (a row opened meanwhile) stays.
  state.kids = unwrapped({ ...state.kids, ...Object.fromEntries(entries) });
  bumpTree();
}

let timer: ReturnType<typeof setTimeout> | null = null;
/** Reads the sidebar again shortly, once for a burst of changes. */
export function scheduleSidebar() {
  if (timer) return;
  timer = setTimeout(() => {
    timer = null;
    void refreshSidebar();
  }, 150);
}

/** Forgets the child lists and open rows (another account was chosen). */
export function forgetTree() {
  state.kids = {};
  state.open = {};
}

/** Takes the sidebar's hidden state from the settings read at start. */
export function startCollapsed(collapsed: boolean) {
  state.collapsed = collapsed;
}

/** Hides or shows the sidebar and keeps the choice. */
export function setCollapsed(collapsed: boolean) {
  state.collapsed = collapsed;
  void setSetting('sidebarCollapsed', collapsed);
}

/** Starts editing the title of a tree row ('' ends it). */
export function setRenaming(id: string) {
  state.renaming = id;
}

/** Back to the first state (tests). */
export function resetSidebar() {
  Object.assign(state, initial());
  timer = null;
}

/** Sets fields directly, as a test's starting point (tests). */
export function seedSidebar(patch: Partial<ReturnType<typeof initial>>) {
  Object.assign(state, patch);
}
