// Where the window is: the current route, the history stacks behind and ahead
// of it, and the route kept across reloads of this tab.
import { accountId } from './api';

export type Route =
  | { k: 'home' }
  | { k: 'page'; id: string; block?: string }
  | { k: 'inbox' }
  | { k: 'shared' }
  | { k: 'trash' }
  | { k: 'tag'; id: string };

class Nav {
  route = $state<Route>({ k: 'home' });
  back = $state<Route[]>([]);
  fwd = $state<Route[]>([]);
}
export const nav = new Nav();

const hooks = new Set<(route: Route) => void>();

/** Runs after every `go`; returns the unsubscribe function. */
export function onNavigate(hook: (route: Route) => void): () => void {
  hooks.add(hook);
  return () => hooks.delete(hook);
}

const same = (a: Route, b: Route) => JSON.stringify(a) === JSON.stringify(b);

// The route of this tab outlives a reload: it is kept in the tab's session
// storage with the account it belongs to.
const ROUTE_KEY = 'plumwick.route';

function sessionStore(): Storage | null {
  try { return typeof sessionStorage === 'undefined' ? null : sessionStorage; } catch { return null; }
}

/** Shows `route` without touching the history stacks. */
export function showRoute(route: Route) {
  nav.route = route;
  try { sessionStore()?.setItem(ROUTE_KEY, JSON.stringify({ acct: accountId(), route })); } catch { /* kept in memory only */ }
}

function validRoute(r: unknown): r is Route {
  if (!r || typeof r !== 'object') return false;
  const { k, id, block } = r as { k?: unknown; id?: unknown; block?: unknown };
  if (k === 'home' || k === 'inbox' || k === 'shared' || k === 'trash') return true;
  if (k === 'tag') return typeof id === 'string' && id !== '';
  return k === 'page' && typeof id === 'string' && id !== '' && (block === undefined || typeof block === 'string');
}

/** The route this tab showed before it was reloaded, when it belongs to account `acct`. */
export function savedRoute(acct: string): Route | null {
  try {
    const saved = JSON.parse(sessionStore()?.getItem(ROUTE_KEY) ?? 'null');
    if (!saved || saved.acct !== acct || !validRoute(saved.route)) return null;
    const r = saved.route as Route;
    return r.k === 'page' ? { k: 'page', id: r.id } : r;
  } catch {
    return null;
  }
}

export function go(route: Route) {
  if (same(route, nav.route)) return;
  nav.back = [...nav.back.slice(-50), nav.route];
  nav.fwd = [];
  showRoute(route);
  for (const hook of hooks) hook(route);
}

export function goBack() {
  if (!nav.back.length) return;
  const prev = nav.back[nav.back.length - 1];
  nav.back = nav.back.slice(0, -1);
  nav.fwd = [nav.route, ...nav.fwd];
  showRoute(prev);
}

export function goForward() {
  if (!nav.fwd.length) return;
  const next = nav.fwd[0];
  nav.fwd = nav.fwd.slice(1);
  nav.back = [...nav.back, nav.route];
  showRoute(next);
}

export function openPage(id: string, block?: string) {
  go(block ? { k: 'page', id, block } : { k: 'page', id });
}

/** Home, with both history stacks emptied (another account was chosen). */
export function forgetHistory() {
  nav.back = [];
  nav.fwd = [];
  showRoute({ k: 'home' });
}

/** Back to the first state, with nothing kept for reloads (tests). */
export function resetNav() {
  nav.route = { k: 'home' };
  nav.back = [];
  nav.fwd = [];
  try { sessionStore()?.removeItem(ROUTE_KEY); } catch { /* nothing kept */ }
}
