// The live state of one database view: the chosen view, the search, the date
// window and the latest query answer. Every query is numbered and an answer
// that is not the latest is dropped; view changes show at once and are sent
// whole. When a view, a search or a window is shown for the first time, the
// first answer carries only the rows a screen needs and the whole answer
// follows it, so a large database draws its first rows (or cards) without
// waiting for all of them.
import { ac as backend, type AccountCall } from '../lib/api';
import { errCode, fail } from '../lib/errors';
import type { DateWindow, DbRow, DbViewRecord, QueryResult, Value } from './model';

const VIEW_KEY = 'plumn.dbview.';

/** The rows asked for first: more than any layout shows on a tall screen. */
export const FIRST_ROWS = 100;

function storage(): Storage | null {
  try { return typeof localStorage === 'undefined' ? null : localStorage; } catch { return null; }
}

/** What the value and property editors need: the database, its operations and value writes. */
export interface DbEdits {
  readonly db: string;
  op(op: Record<string, unknown>, requery?: boolean): Promise<unknown>;
  setValue(row: string, prop: string, value: Value | null): Promise<boolean>;
}

export class DbQuery implements DbEdits {
  result = $state.raw<QueryResult | null>(null);
  missing = $state(false);
  viewId = $state<string | null>(null);
  search = $state('');
  searchOpen = $state(false);
  window = $state.raw<DateWindow | null>(null);
  /** Whether the result holds only the first rows of a larger answer that is on its way. */
  partial = $state(false);
  private seq = 0;
  private refused = false;
  // What the result on screen answers: the view, the search and the window it was asked with.
  private shown: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Callers of whole() waiting for the rest of the rows.
  private waiting: ((r: QueryResult | null) => void)[] = [];

  constructor(readonly db: string, private ac: AccountCall = backend) {
    this.viewId = storage()?.getItem(VIEW_KEY + db) ?? null;
  }

  /** Asks for the rows of the chosen view; only the latest answer is kept. */
  async refresh(): Promise<void> {
    const n = ++this.seq;
    const search = this.searchOpen ? this.search : '';
    const base = { db: this.db, view: this.viewId, search, window: this.window };
    const asked = (viewId: string | null) => JSON.stringify([viewId, search, this.window]);
    try {
      if (this.shown !== asked(this.viewId)) {
        const first = await this.ac('db_query', { query: { ...base, limit: FIRST_ROWS } });
        if (n !== this.seq) return;
        const more = first !== null && first.total > FIRST_ROWS;
        this.take(first, more);
        if (!more) return;
      }
      const r = await this.ac('db_query', { query: { ...base, limit: null } });
      if (n !== this.seq) return;
      this.take(r, false);
    } catch (e) {
      if (n !== this.seq) return;
      // A query refused for its formulas' work is said once, until one is answered.
      if (errCode(e) === 'query_limit' && !this.refused) fail(e);
      else console.error(e);
      this.refused = errCode(e) === 'query_limit';
      this.settle(null);
    }
  }

  /**
   * The answer with all its rows: the result at once when it holds them all,
   * else once the rest has come; null when it could not be had. What depends
   * on the true end of the rows (a card put at a column's end) waits for it.
   */
  whole(): Promise<QueryResult | null> {
    if (!this.partial) return Promise.resolve(this.result);
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  private settle(r: QueryResult | null) {
    const waiting = this.waiting;
    this.waiting = [];
    for (const resolve of waiting) resolve(r);
  }

  private take(r: QueryResult | null, partial: boolean) {
    this.partial = partial;
    if (r === null) { this.missing = true; this.result = null; this.shown = null; this.settle(null); return; }
    this.missing = false;
    this.refused = false;
    this.result = r;
    if (r.view && r.view.id !== this.viewId) this.keepView(r.view.id);
    this.shown = JSON.stringify([this.viewId, this.searchOpen ? this.search : '', this.window]);
    if (!partial) this.settle(r);
  }

  /** Queries 250 ms after the last change reported by the shell. */
  later(ms = 250) {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => { this.timer = null; void this.refresh(); }, ms);
  }

  dispose() {
    if (this.timer) clearTimeout(this.timer);
    this.seq++;
    this.settle(null);
  }

  private keepView(id: string) {
    this.viewId = id;
    try { storage()?.setItem(VIEW_KEY + this.db, id); } catch { /* private mode */ }
  }

  /** Chooses a view, keeps it for next time and clears the date window. */
  choose(id: string) {
    this.keepView(id);
    this.window = null;
    void this.refresh();
  }

  setSearch(text: string, open = true) {
    this.search = open ? text : '';
    this.searchOpen = open;
    void this.refresh();
  }

  setWindow(w: DateWindow | null) {
    const cur = this.window;
    if (cur && w && cur.from === w.from && cur.to === w.to && cur.prop === w.prop && cur.end === w.end) return;
    if (!cur && !w) return;
    this.window = w;
    void this.refresh();
  }

  /** Sends one edit; failures are toasted. Returns the operation's answer, or undefined when it failed. */
  async op(op: Record<string, unknown>, requery = true): Promise<unknown> {
    try {
      const r = await this.ac('db_op', { op: op as { op: string } });
      if (requery) void this.refresh();
      return r ?? null;
    } catch (e) {
      fail(e);
      if (requery) void this.refresh();
      return undefined;
    }
  }

  /** Merges changes into the current view, shows them at once and saves the whole record. */
  async updateView(changes: Partial<DbViewRecord>): Promise<void> {
    const r = this.result;
    if (!r?.view) return;
    const view = { ...r.view, ...changes };
    this.result = { ...r, view, db: { ...r.db, views: r.db.views.map((v) => (v.id === view.id ? view : v)) } };
    const ok = (await this.op({ op: 'updateView', db: this.db, view }, false)) !== undefined;
    // A change the back end did not take goes back to the record it had.
    if (!ok && this.result?.view?.id === view.id) {
      const cur = this.result;
      this.result = { ...cur, view: r.view, db: { ...cur.db, views: cur.db.views.map((v) => (v.id === view.id ? r.view : v)) } };
    }
    void this.refresh();
  }

  /**
   * Writes one value. The cell shows it at once; when the write fails the old
   * value comes back (the query that follows) and the error is toasted.
   */
  async setValue(row: string, prop: string, value: Value | null): Promise<boolean> {
    const put = (v: Value | undefined) => {
      const r = this.result;
      if (!r) return;
      const patch = (rows: DbRow[]) => rows.map((x) => {
        if (x.id !== row) return x;
        const values = { ...x.values };
        if (v === undefined) delete values[prop]; else values[prop] = v;
        return { ...x, values };
      });
      this.result = { ...r, rows: patch(r.rows), groups: r.groups?.map((g) => ({ ...g, rows: patch(g.rows) })) ?? null };
    };
    const before = this.result?.rows.find((x) => x.id === row)?.values?.[prop];
    put(value ?? {});
    const ok = (await this.op({ op: 'setValue', row, prop, value }, false)) !== undefined;
    // A value the back end did not take is never left on screen.
    if (!ok) put(before);
    void this.refresh();
    return ok;
  }

  /** Adds a row (with preset values or a template); its id, or null when it failed. */
  async addRow(values?: Record<string, Value>, template?: string): Promise<string | null> {
    const op: Record<string, unknown> = { op: 'addRow', db: this.db, title: [] };
    if (values && Object.keys(values).length) op.values = values;
    if (template) op.template = template;
    const id = await this.op(op);
    return typeof id === 'string' ? id : null;
  }
}
