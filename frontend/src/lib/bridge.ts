// The bridge to the back end: commands go as POST /invoke/NAME with the
// per-launch token, events arrive over the /events WebSocket. The token comes
// in the address's fragment (#t=...), is kept for this tab only and is removed
// from the address bar at once.

export interface CallError {
  code: string;
  message: string;
}

export type Args = Record<string, unknown>;
type Handler = (payload: unknown) => void;

/**
 * Whether this tab reaches a back end that takes its calls: "up", "down" (no
 * answer: stopped or restarting) or "forbidden" (a back end answers but refuses
 * this tab's token: it was started again with a new one).
 */
export type Link = 'up' | 'down' | 'forbidden';

/** The codes of calls that never reached a back end that took them. */
export const UNREACHED = new Set(['offline', 'forbidden']);

/**
 * Whether the back end itself gave this error: its own "offline" means that
 * a server it asked did not answer, not that the application is away.
 */
export function answered(e: unknown): boolean {
  return !!e && typeof e === 'object' && (e as { answered?: unknown }).answered === true;
}

/** How a call travels; tests swap it for a fake. */
export interface Transport {
  invoke(name: string, args: Args): Promise<unknown>;
  subscribe(onEvent: (event: string, payload: unknown) => void, onReconnect: () => void,
            onLink?: (link: Link) => void): void;
}

const TOKEN_KEY = 'plumwick.token';
let token = '';

/** The token this tab took (for addresses that cannot carry a header). */
export function launchToken(): string {
  return token;
}

/** Takes the token out of the fragment (keeping it for reloads of this tab). */
export function takeToken(loc: Location = location, hist: History = history,
                          store: Storage | null = safeSession()): string {
  const m = /(?:^#|&)t=([0-9a-f]{16,128})(?:&|$)/.exec(loc.hash);
  if (m) {
    token = m[1];
    try { store?.setItem(TOKEN_KEY, token); } catch { /* private mode: keep it in memory */ }
    hist.replaceState(hist.state, '', loc.pathname + loc.search);
    return token;
  }
  try { token = store?.getItem(TOKEN_KEY) ?? ''; } catch { token = ''; }
  return token;
}

function safeSession(): Storage | null {
  try { return typeof sessionStorage === 'undefined' ? null : sessionStorage; } catch { return null; }
}

/** A rejection as the views see it: plain texts become {code: "error", message}. */
export function toCallError(value: unknown): CallError {
  if (value && typeof value === 'object' && 'message' in value) {
    const v = value as Record<string, unknown>;
    return { ...v, code: typeof v.code === 'string' ? v.code : 'error', message: String(v.message) };
  }
  return { code: 'error', message: typeof value === 'string' ? value : JSON.stringify(value) };
}

export class HttpTransport implements Transport {
  private socket: WebSocket | null = null;
  private retry = 0;
  private wasOpen = false;

  constructor(private token: string, private origin: string = location.origin) {}

  async invoke(name: string, args: Args): Promise<unknown> {
    let res: Response;
    try {
      res = await fetch(`${this.origin}/invoke/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Plumwick-Token': this.token },
        body: JSON.stringify(args),
        credentials: 'omit',
        cache: 'no-store',
      });
    } catch (e) {
      throw { code: 'offline', message: 'The application is not answering' };
    }
    const text = await res.text();
    if (res.status === 403) throw { code: 'forbidden', message: text || 'forbidden' };
    if (!res.ok) throw text || `HTTP ${res.status}`;
    let body: { ok?: unknown; err?: unknown } | null;
    try { body = JSON.parse(text); } catch { throw 'bad answer from the application'; }
    if (body && typeof body === 'object' && 'err' in body) {
      const err = body.err;
      throw err && typeof err === 'object' ? { ...err, answered: true } : err;
    }
    return body?.ok ?? null;
  }

  subscribe(onEvent: (event: string, payload: unknown) => void, onReconnect: () => void,
            onLink: (link: Link) => void = () => {}): void {
    const url = this.origin.replace(/^http/, 'ws') + `/events?t=${encodeURIComponent(this.token)}`;
    const open = () => {
      const ws = new WebSocket(url);
      let opened = false;
      this.socket = ws;
      ws.onopen = () => {
        opened = true;
        this.retry = 0;
        onLink('up');
        if (this.wasOpen) onReconnect();
        this.wasOpen = true;
      };
      ws.onmessage = (m) => {
        let msg: { event?: unknown; payload?: unknown } | null;
        try { msg = JSON.parse(String(m.data)); } catch { return; }
        if (msg && typeof msg.event === 'string') onEvent(msg.event, msg.payload ?? null);
      };
      ws.onclose = () => {
        this.socket = null;
        // An open socket closes when the back end stops: say so at once. Before
        // each new attempt, find out whether what answers takes this tab's token.
        if (opened) onLink('down');
        const delay = Math.min(5000, 250 * 2 ** this.retry++);
        setTimeout(() => void this.probe().then((link) => {
          if (link !== 'up') onLink(link);
          open();
        }), delay);
      };
    };
    open();
  }

  /** Asks the event address without upgrading: a refused token answers 403, an accepted one 400. */
  async probe(): Promise<Link> {
    try {
      const res = await fetch(`${this.origin}/events?t=${encodeURIComponent(this.token)}`, { credentials: 'omit', cache: 'no-store' });
      return res.status === 403 ? 'forbidden' : 'up';
    } catch {
      return 'down';
    }
  }
}

let transport: Transport | null = null;
const handlers = new Map<string, Set<Handler>>();
const reconnectHooks = new Set<() => void>();
const linkHooks = new Set<(link: Link) => void>();
let link: Link = 'up';

function setLink(next: Link) {
  if (next === link) return;
  link = next;
  for (const h of linkHooks) {
    try { h(next); } catch (e) { console.error(e); }
  }
}

/** The tab's link to the back end as last seen. */
export function currentLink(): Link { return link; }

/** Runs whenever the link changes; returns the unsubscribe function. */
export function onLink(hook: (link: Link) => void): () => void {
  linkHooks.add(hook);
  return () => linkHooks.delete(hook);
}

function dispatch(event: string, payload: unknown) {
  for (const h of handlers.get(event) ?? []) {
    try { h(payload); } catch (e) { console.error(e); }
  }
}

/** Installs the transport (once at start-up, or a fake in tests). */
export function connect(t: Transport) {
  transport = t;
  link = 'up';
  t.subscribe(dispatch, () => { for (const h of reconnectHooks) h(); }, setLink);
}

/** Invokes the transport and notes what the outcome says about the link. */
async function invoke(name: string, args: Args): Promise<unknown> {
  try {
    const value = await transport!.invoke(name, args);
    setLink('up');
    return value;
  } catch (e) {
    const code = e && typeof e === 'object' ? (e as { code?: unknown }).code : undefined;
    if (code === 'offline' && !answered(e)) setLink(link === 'forbidden' ? link : 'down');
    else if (code === 'forbidden') setLink('forbidden');
    else setLink('up');
    throw e;
  }
}

/** Invokes a back-end command; rejects with a CallError. */
export async function call(name: string, args: Args = {}): Promise<unknown> {
  if (!transport) throw toCallError('not connected');
  try {
    return await invoke(name, args);
  } catch (e) {
    throw toCallError(e);
  }
}

/** Subscribes to a back-end event; returns the unsubscribe function. */
export function listen(event: string, handler: Handler): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => set!.delete(handler);
}

/** Runs after the event socket came back from a drop (events may have been missed). */
export function onReconnect(hook: () => void): () => void {
  reconnectHooks.add(hook);
  return () => reconnectHooks.delete(hook);
}

/** For tests: hands an event to the subscribers as if it came from the back end. */
export function emitLocal(event: string, payload: unknown) {
  dispatch(event, payload);
}
