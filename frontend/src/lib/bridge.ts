// The bridge to the back end: commands go as POST /invoke/NAME with the
// per-launch token, events arrive over the /events WebSocket. The token comes
// in the address's fragment (#t=...), is kept for this tab only and is removed
// from the address bar at once.

export interface CallError {
  code: string;
  message: string;
}

export type Args = Record<string, unknown>;
type Handler = (payload: any) => void;

/** How a call travels; tests swap it for a fake. */
export interface Transport {
  invoke(name: string, args: Args): Promise<unknown>;
  subscribe(onEvent: (event: string, payload: unknown) => void, onReconnect: () => void): void;
}

const TOKEN_KEY = 'plumwick.token';

/** Takes the token out of the fragment (keeping it for reloads of this tab). */
export function takeToken(loc: Location = location, hist: History = history,
                          store: Storage | null = safeSession()): string {
  const m = /(?:^#|&)t=([0-9a-f]{16,128})(?:&|$)/.exec(loc.hash);
  if (m) {
    const token = m[1];
    try { store?.setItem(TOKEN_KEY, token); } catch { /* private mode: keep it in memory */ }
    hist.replaceState(hist.state, '', loc.pathname + loc.search);
    return token;
  }
  try { return store?.getItem(TOKEN_KEY) ?? ''; } catch { return ''; }
}

function safeSession(): Storage | null {
  try { return typeof sessionStorage === 'undefined' ? null : sessionStorage; } catch { return null; }
}

/** A rejection as the views see it: plain texts become {code: "error", message}. */
export function toCallError(value: unknown): CallError {
  if (value && typeof value === 'object' && 'message' in (value as any)) {
    const v = value as any;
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
    if (!res.ok) throw text || `HTTP ${res.status}`;
    let body: any;
    try { body = JSON.parse(text); } catch { throw 'bad answer from the application'; }
    if (body && typeof body === 'object' && 'err' in body) throw body.err;
    return body?.ok ?? null;
  }

  subscribe(onEvent: (event: string, payload: unknown) => void, onReconnect: () => void): void {
    const url = this.origin.replace(/^http/, 'ws') + `/events?t=${encodeURIComponent(this.token)}`;
    const open = () => {
      const ws = new WebSocket(url);
      this.socket = ws;
      ws.onopen = () => {
        this.retry = 0;
        if (this.wasOpen) onReconnect();
        this.wasOpen = true;
      };
      ws.onmessage = (m) => {
        let msg: any;
        try { msg = JSON.parse(String(m.data)); } catch { return; }
        if (msg && typeof msg.event === 'string') onEvent(msg.event, msg.payload ?? null);
      };
      ws.onclose = () => {
        this.socket = null;
        const delay = Math.min(5000, 250 * 2 ** this.retry++);
        setTimeout(open, delay);
      };
    };
    open();
  }
}

let transport: Transport | null = null;
const handlers = new Map<string, Set<Handler>>();
const reconnectHooks = new Set<() => void>();

function dispatch(event: string, payload: unknown) {
  for (const h of handlers.get(event) ?? []) {
    try { h(payload); } catch (e) { console.error(e); }
  }
}

/** Installs the transport (once at start-up, or a fake in tests). */
export function connect(t: Transport) {
  transport = t;
  t.subscribe(dispatch, () => { for (const h of reconnectHooks) h(); });
}

/** Invokes a back-end command; rejects with a CallError. */
export async function call<T = any>(name: string, args: Args = {}): Promise<T> {
  if (!transport) throw toCallError('not connected');
  try {
    return (await transport.invoke(name, args)) as T;
  } catch (e) {
    throw toCallError(e);
  }
}

/** The shell's call without the mapping of plain-text rejections. */
export async function raw<T = any>(name: string, args: Args = {}): Promise<T> {
  if (!transport) throw 'not connected';
  return (await transport.invoke(name, args)) as T;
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
