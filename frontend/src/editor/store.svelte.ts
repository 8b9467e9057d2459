// The open page and its traffic with the back end. Text operations change the
// local view at once and travel in one `page_edit` call 400 ms after the last
// one; every call goes through one serial chain; an answer never overwrites a
// block (or the title) that received newer typing than the answer covers.
// While the back end cannot be reached the page takes no edits, and the
// operations it did not take are kept in local storage until they are applied
// again, copied or dropped.
import { SvelteMap } from 'svelte/reactivity';
import {
  applyTextOp, isEmbed, keyBlock, keyRef, MARK_NAMES, plain, refKey, remapOffset,
  type Marks, type RichText, type TextOp, type TextRef,
} from '../lib/richtext';
import { richOf, type Block, type EditAnswer, type ViewRecord } from './model';
import type { AccountCall, Icon } from '../lib/api';
import { UNREACHED } from '../lib/bridge';
import { errMessage } from '../lib/errors';

export interface FocusState { b: string; at: number; to?: number; seq: number; applied: boolean; ts: number }

export interface StoreDeps {
  /** A command on the current account. */
  call: AccountCall;
  now: () => number;
  mono: () => number;
  setTimer: (f: () => void, ms: number) => unknown;
  clearTimer: (t: unknown) => void;
  /** Shows a failure to the user. */
  onError: (e: unknown) => void;
  /** Edit debugging: a line for the log, or null when debugging is off. */
  log: ((line: string) => void) | null;
  signedIn: () => boolean;
  /** Whether the field with this key holds the document's focus. */
  hasFocus: (key: string) => boolean;
  someone: () => string;
  /** The text the page shows for a failed load (the back end's text when absent). */
  describe?: (e: unknown) => string;
  /** Where edits the back end did not take are kept (local storage), or null. */
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
}

/** Operations of one page that no back end took, and the texts they touched as they were shown. */
export interface KeptEdits { page: string; at: number; ops: Record<string, unknown>[]; text: string; title?: string }

export const KEPT_PREFIX = 'plumwick.unsaved.';

const unreached = (e: unknown) =>
  !!e && typeof e === 'object' && UNREACHED.has(String((e as { code?: unknown }).code));

/** Every page's kept edits in `storage`. */
export function listKept(storage: (StoreDeps['storage'] & { length: number; key(i: number): string | null }) | null | undefined): KeptEdits[] {
  const out: KeptEdits[] = [];
  try {
    for (let i = 0; storage && i < storage.length; i++) {
      const key = storage.key(i);
      const kept = key?.startsWith(KEPT_PREFIX) ? readKept(storage, key.slice(KEPT_PREFIX.length)) : null;
      if (kept) out.push(kept);
    }
  } catch { /* storage off */ }
  return out;
}

/** Reads the kept edits of a page; null when there are none or the entry is damaged. */
export function readKept(storage: StoreDeps['storage'], page: string): KeptEdits | null {
  try {
    const raw = storage?.getItem(KEPT_PREFIX + page);
    if (!raw) return null;
    const k = JSON.parse(raw);
    return k && Array.isArray(k.ops) && k.ops.length
      ? { page, at: Number(k.at) || 0, ops: k.ops, text: String(k.text ?? ''), title: typeof k.title === 'string' ? k.title : undefined }
      : null;
  } catch {
    return null;
  }
}

export const FLUSH_MS = 400;
const PRESENCE_MS = 120;
const PENDING_MS = 500;


export class PageStore {
  page = $state({
    id: '',
    loading: false,
    error: '',
    peers: [] as { userId: string; deviceId?: string; name: string; color?: string; me?: boolean }[],
    selected: [] as string[],
    updatedAt: 0,
    focus: null as FocusState | null,
    pending: {} as Record<string, true | null>,
    lookRev: 0,
    attRev: 0,
    /** The back end cannot be reached: the page takes no edits. */
    halted: false,
    /** Edits of this page that no back end took. */
    kept: null as KeptEdits | null,
  });
  /** The selected blocks by id, for the blocks to look themselves up. */
  selection = $derived(Object.fromEntries(this.page.selected.map((id) => [id, true])) as Record<string, true>);
  /** The page as last answered, with local typing applied (not deeply reactive: blocks re-render through `blockStore`). */
  view = $state.raw<ViewRecord | null>(null);
  /** Block id → block; an entry is replaced only when that block changed. */
  blockStore = new SvelteMap<string, Block>();
  /** Counts the changes of `blockStore` other than typed text (which keeps every block's type and attributes). */
  shapeRev = $state(0);
  pages = $state<Record<string, { title: RichText | string; icon?: Icon | null } | undefined>>({});
  users = $state<Record<string, string>>({});
  /** Toggles the user opened, kept while the application runs. */
  toggles = $state<Record<string, boolean>>({});
  /** Field key → puts the caret into that field. */
  carets = new Map<string, (f: FocusState) => void>();
  pageMenu: ((x: number, y: number) => void) | null = null;

  private queue: Record<string, unknown>[] = [];
  private timer: unknown = null;
  private chain: Promise<unknown> = Promise.resolve();
  private focusSeq = 0;
  /** Counts text operations; `typed[key]` is the number of the newest one per block (or "title"). */
  private opSeq = 0;
  private typed = new Map<string, number>();
  private askedPages = new Set<string>();
  private askedUsers = new Set<string>();
  private presenceTimer: unknown = null;

  constructor(private deps: StoreDeps) {}

  // ------------------------------------------------------------ reads

  richOf(key: string): RichText { return richOf(this.view, key); }
  blk(id: string): Block | undefined { return this.blockStore.get(id) ?? this.view?.blocks[id]; }

  // ------------------------------------------------------------ the chain

  /** Runs `task` after every earlier task; a failure does not stop the chain. */
  seq<T>(task: () => Promise<T>): Promise<T> {
    const run = this.chain.then(task);
    this.chain = run.catch(() => {});
    return run;
  }

  private takeQueue(): { ops: Record<string, unknown>[]; covered: number } {
    if (this.timer !== null) { this.deps.clearTimer(this.timer); this.timer = null; }
    const ops = this.queue;
    this.queue = [];
    return { ops, covered: this.opSeq };
  }

  /** Sends the queued text operations now. */
  flushNow(): Promise<unknown> {
    const { ops, covered } = this.takeQueue();
    if (!ops.length) return this.chain.then(() => null);
    const id = this.page.id;
    return this.seq(() => this.exec(id, ops, covered));
  }

  /** Sends what is queued, then `ops` as one call; resolves to the call's answer (null when not made or failed). */
  structOp(ops: Record<string, unknown>[]): Promise<EditAnswer | null> {
    if (this.page.halted) return Promise.resolve(null);
    void this.flushNow().catch(() => {});
    const covered = this.opSeq;
    const id = this.page.id;
    return this.seq(() => this.exec(id, ops, covered)).catch(() => null);
  }

  private async exec(id: string, ops: Record<string, unknown>[], covered: number): Promise<EditAnswer | null> {
    if (!ops.length || !id) return null;
    let answer: EditAnswer;
    try {
      answer = (await this.deps.call('page_edit', { id, ops })) ?? {};
    } catch (e) {
      const m = errMessage(e);
      this.deps.log?.(`EDITFAIL ${JSON.stringify(ops)} -> ${m}`);
      if (unreached(e)) {
        this.keep(id, ops);
        this.halt();
      } else if (id === this.page.id && (e as { code?: unknown })?.code !== 'read_only' && m !== 'read_only') {
        this.deps.onError(e);
        void this.reload();
      }
      throw e;
    }
    if (answer.error !== undefined) {
      // The back end stopped the batch at an operation it could not apply
      // (a block that is no longer on the page, say): the page it answered
      // replaces what was shown, and the user is told.
      const e = { code: answer.errorCode ?? 'error', message: answer.error };
      this.deps.log?.(`EDITFAIL ${JSON.stringify(ops)} -> ${answer.error}`);
      if (id === this.page.id) {
        this.deps.onError(e);
        if (answer.page) this.keepingCaret(() => this.applyView(answer.page!, covered));
        else void this.reload();
      }
      throw e;
    }
    if (this.deps.log) {
      const shown = answer.page ? { roots: answer.page.roots, blocks: answer.page.blocks } : answer.block ?? answer.blocks ?? {};
      this.deps.log(`EDIT ${JSON.stringify(ops)} -> ${JSON.stringify(shown)}`);
    }
    if (id !== this.page.id) return answer;
    if (answer.page) this.applyView(answer.page, covered);
    else {
      // Told from another record than this view's: another view of the page
      // had an answer in between, whose changes this one missed.
      const missed = answer.changesBase !== undefined && answer.changesBase !== this.view?.changesGen;
      this.applyChanges(answer, covered);
      if (this.view && answer.changesGen !== undefined) this.view.changesGen = answer.changesGen;
      if (missed) void this.reload();
    }
    this.page.updatedAt = this.deps.now();
    return answer;
  }

  /**
   * Merges an answer of what changed into the view: changed and new blocks,
   * blocks gone, the top-level list's splice and the page's other members.
   * Blocks (and the title) typed into after `covered` keep their local copy.
   * A change of the structure gives the view a new record, so that what is
   * worked out per view (parents, the reading order) is worked out again.
   */
  private applyChanges(answer: EditAnswer, covered: number) {
    const view = this.view;
    if (!view) return;
    const changed = Object.values(answer.block ?? answer.blocks ?? {})
      .filter((b): b is Block => !!b && !this.newerLocal(b.id, covered));
    for (const b of changed) {
      view.blocks[b.id] = b;
      this.putBlock(b);
    }
    const structural = !!(answer.fields || answer.gone || answer.rootSplice);
    for (const bid of answer.gone ?? []) {
      delete view.blocks[bid];
      this.blockStore.delete(bid);
    }
    let next = structural ? { ...view } : view;
    const s = answer.rootSplice;
    if (s) {
      if (s.at + s.del > view.roots.length) void this.reload();
      else next.roots = view.roots.slice(0, s.at).concat(s.ins, view.roots.slice(s.at + s.del));
    }
    if (answer.fields) {
      const { title, ...rest } = answer.fields;
      next = { ...next, ...rest };
      if (title && !this.newerLocal('title', covered)) next.title = title;
    }
    if (answer.title && !this.newerLocal('title', covered)) next = { ...next, title: answer.title };
    if (typeof answer.canUndo === 'boolean') next = { ...next, canUndo: answer.canUndo };
    if (typeof answer.canRedo === 'boolean') next = { ...next, canRedo: answer.canRedo };
    if (next !== view) this.view = next;
    if (structural) {
      this.shapeRev++;
      this.lookAround(next, changed);
    }
  }

  // ------------------------------------------------------------ edits no back end took

  /** Stops taking edits (the back end cannot be reached) and keeps what is queued. */
  halt() {
    if (this.page.halted) return;
    this.page.halted = true;
    const { ops } = this.takeQueue();
    if (this.page.id) this.keep(this.page.id, ops);
  }

  /** Takes edits again once a back end answers, and shows the page as it has it. */
  resume(): Promise<void> {
    if (!this.page.halted) return Promise.resolve();
    this.page.halted = false;
    return this.reload();
  }

  /** Adds `ops` to the kept edits of `page`, with the texts they touched as shown now. */
  private keep(page: string, ops: Record<string, unknown>[]) {
    if (!ops.length) return;
    const before = page === this.page.id ? this.page.kept : readKept(this.deps.storage, page);
    const all = [...(before?.ops ?? []), ...ops];
    const here = page === this.page.id;
    this.putKept({
      page, at: this.deps.now(), ops: all,
      text: here ? this.keptText(all) : before?.text ?? '',
      title: here ? plain(this.view?.title ?? []) : before?.title,
    });
  }

  /** The texts (title first) that the operations touched, as the page shows them. */
  private keptText(ops: Record<string, unknown>[]): string {
    const keys = new Set<string>();
    for (const op of ops) if (op.r && typeof op.r === 'object') keys.add(refKey(op.r as TextRef));
    const lines = [...keys].sort((a, b) => (a === 'title' ? -1 : b === 'title' ? 1 : 0)).map((k) => plain(this.richOf(k)));
    return lines.filter((l) => l.length).join('\n');
  }

  /** Sends the kept edits of the open page again; true when the back end took them. */
  async applyKept(): Promise<boolean> {
    const kept = this.page.kept;
    const id = this.page.id;
    if (!kept || !id || this.page.halted) return false;
    // Dropped first: a failure to reach the back end keeps them again by itself.
    this.dropKept();
    const covered = this.opSeq;
    const answer = await this.seq(() => this.exec(id, kept.ops, covered)).catch((e) => {
      if (!unreached(e) && this.page.id === id) this.putKept(kept);
      return null;
    });
    if (!answer) return false;
    await this.reload();
    return true;
  }

  private putKept(kept: KeptEdits) {
    try { this.deps.storage?.setItem(KEPT_PREFIX + kept.page, JSON.stringify(kept)); } catch (e) { console.error(e); }
    if (kept.page === this.page.id) this.page.kept = kept;
  }

  /** Forgets the kept edits of the open page. */
  dropKept() {
    const id = this.page.id;
    if (!id) return;
    try { this.deps.storage?.removeItem(KEPT_PREFIX + id); } catch { /* nothing stored */ }
    this.page.kept = null;
  }

  private newerLocal(key: string, covered: number): boolean {
    return (this.typed.get(key) ?? 0) > covered;
  }

  // ------------------------------------------------------------ views

  private putBlock(b: Block) {
    const cur = this.blockStore.get(b.id);
    if (cur !== b && (!cur || JSON.stringify(cur) !== JSON.stringify(b))) {
      this.blockStore.set(b.id, b);
      this.shapeRev++;
    }
  }

  /**
   * Replaces the view. Blocks (and the title) that got typing newer than
   * `covered` keep their local copy, so an older answer never undoes typing.
   */
  applyView(view: ViewRecord, covered = Infinity) {
    const old = this.view;
    if (old && covered !== Infinity) {
      for (const [key, n] of this.typed) {
        if (n <= covered) continue;
        if (key === 'title') view.title = old.title;
        else if (view.blocks[key] && old.blocks[key]) view.blocks[key] = old.blocks[key];
      }
    }
    view.blocks ??= {};
    view.roots ??= [];
    view.title ??= [];
    this.view = view;
    for (const b of Object.values(view.blocks)) this.putBlock(b);
    for (const id of [...this.blockStore.keys()]) if (!(id in view.blocks)) this.blockStore.delete(id);
    this.shapeRev++;
    this.lookAround(view);
  }

  /** Looks up the pages and people that the title and `blocks` (all of the view's by default) mention. */
  private lookAround(view: ViewRecord, blocks: Iterable<Block> = Object.values(view.blocks)) {
    const scan = (rt: RichText | undefined) => {
      for (const r of rt ?? []) {
        if (!isEmbed(r)) continue;
        if (r.e.m === 'page' && typeof r.e.id === 'string') void this.lookupPage(r.e.id);
        if (r.e.m === 'user' && typeof r.e.id === 'string') void this.lookupUser(r.e.id);
      }
    };
    scan(view.title);
    for (const b of blocks) {
      scan(b.text);
      for (const c of Object.values(b.cells ?? {})) scan(c);
      if ((b.t === 'page_link' || b.t === 'child_page') && typeof b.a?.page === 'string') void this.lookupPage(b.a.page);
    }
    if (view.created?.by) void this.lookupUser(view.created.by);
  }

  // ------------------------------------------------------------ open, close, reload

  async load(id: string) {
    if (this.page.id && this.page.id !== id) this.unload();
    const t0 = this.deps.mono();
    this.page.id = id;
    this.page.loading = true;
    this.page.error = '';
    this.putFocus(null);
    this.page.selected = [];
    this.page.peers = [];
    this.view = null;
    this.blockStore.clear();
    this.typed.clear();
    this.page.kept = readKept(this.deps.storage, id);
    try {
      const view = await this.deps.call('page_open', { id });
      if (this.page.id !== id) return;
      this.applyView(view);
      this.deps.log?.(`PERF open ${Object.keys(view.blocks ?? {}).length} blocks ${Math.round(this.deps.mono() - t0)} ms`);
      try {
        const s = await this.deps.call('summary', { id });
        if (this.page.id === id) this.page.updatedAt = Number(s?.page?.updatedAt ?? 0) || 0;
      } catch {
        if (this.page.id === id) this.page.updatedAt = 0;
      }
      void this.refreshPeers();
    } catch (e) {
      if (this.page.id === id) this.page.error = (this.deps.describe ?? errMessage)(e);
    } finally {
      if (this.page.id === id) this.page.loading = false;
    }
  }

  /** Sends what is queued, forgets the page and closes it without waiting. */
  unload() {
    const id = this.page.id;
    if (!id) return;
    const { ops, covered } = this.takeQueue();
    if (ops.length) void this.seq(() => this.exec(id, ops, covered)).catch(() => {});
    void this.seq(() => this.deps.call('page_close', { id })).catch(() => {});
    this.page.id = '';
    this.view = null;
    this.putFocus(null);
    this.page.selected = [];
    this.blockStore.clear();
    this.typed.clear();
    this.page.kept = null;
    this.askedPages.clear();
    this.askedUsers.clear();
  }

  /** Fetches the page again and keeps the caret after the same characters. */
  reload(): Promise<void> {
    return this.seq(async () => {
      const id = this.page.id;
      if (!id) return;
      const seen = await this.sendQueued(id);
      let view: ViewRecord;
      try { view = await this.deps.call('page_get', { id }); } catch { return; }
      if (this.page.id !== id || !view) return;
      this.keepingCaret(() => this.applyView(view, seen));
    });
  }

  /**
   * Applies in place what changed in the open page since the back end last
   * answered it, other devices' changes included. The caret and the selection
   * stay in their field after the same characters. A page the back end keeps
   * no record of is answered whole; a page it no longer has open, or whose
   * record this view partly missed (another view had an answer in between),
   * is read again.
   */
  applyRemote(): Promise<void> {
    return this.seq(async () => {
      const id = this.page.id;
      if (!id) return;
      const seen = await this.sendQueued(id);
      let answer: EditAnswer | null;
      // What cannot be told as changes is read whole, so the open page never stays behind.
      try { answer = await this.deps.call('page_changes', { id }); } catch { answer = null; }
      if (this.page.id !== id) return;
      const page = answer?.page;
      if (!answer || (!page && answer.changesBase !== this.view?.changesGen)) void this.reload();
      else if (page) this.keepingCaret(() => this.applyView(page, seen));
      else this.keepingCaret(() => this.applyChanges(answer, seen));
    });
  }

  /** Sends the queued text operations within a task of the chain; the count of operations they cover. */
  private async sendQueued(id: string): Promise<number> {
    const { ops, covered } = this.takeQueue();
    if (ops.length) { try { await this.exec(id, ops, covered); } catch { /* shown already */ } }
    return this.opSeq;
  }

  /** Runs `change`; when it changed the text of the field holding the caret, puts the caret after the same characters. */
  private keepingCaret(change: () => void) {
    const f = this.page.focus;
    const before = f ? plain(this.richOf(f.b)) : '';
    change();
    if (f && this.deps.hasFocus(f.b)) {
      const after = plain(this.richOf(f.b));
      if (after !== before) {
        const at = remapOffset(before, after, f.at);
        const to = f.to === undefined ? undefined : remapOffset(before, after, f.to);
        this.setFocus(f.b, at, to);
      }
    }
  }

  // ------------------------------------------------------------ text operations

  /** Applies a text operation to the view at once and queues it. */
  textOp(op: TextOp) {
    const view = this.view;
    if (!view || this.page.halted) return;
    const key = refKey(op.r);
    const next = applyTextOp(this.richOf(key), op);
    const r = keyRef(key);
    if ('t' in r) this.view = { ...view, title: next };
    else {
      const id = keyBlock(key)!;
      const b = view.blocks[id];
      if (!b) return;
      const nb: Block = 'b' in r ? { ...b, text: next } : { ...b, cells: { ...(b.cells ?? {}), [r.cell[1]]: next } };
      view.blocks[id] = nb;
      this.blockStore.set(id, nb);
    }
    this.typed.set(keyBlock(key) ?? 'title', ++this.opSeq);
    const { marks, ...sent } = op as TextOp & { marks?: Marks };
    this.queue.push(sent);
    if (op.op === 'ins' && marks) {
      const from = op.at;
      const to = op.at + op.text.length;
      for (const k of MARK_NAMES) this.queue.push({ op: 'mark', r: op.r, from, to, k, v: marks[k] ?? null });
    }
    this.page.updatedAt = this.deps.now();
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = this.deps.setTimer(() => { this.timer = null; void this.flushNow().catch(() => {}); }, FLUSH_MS);
  }

  /** Queued operations, for tests and the debug dump. */
  queued(): readonly Record<string, unknown>[] { return this.queue; }

  // ------------------------------------------------------------ focus

  /** Replaces `page.focus`. */
  putFocus(f: FocusState | null) {
    this.page.focus = f;
  }

  setFocus(key: string, at: number, to?: number) {
    this.putFocus({ b: key, at, ...(to === undefined || to === at ? {} : { to }), seq: ++this.focusSeq, applied: false, ts: this.deps.mono() });
    const put = this.carets.get(key);
    if (put) queueMicrotask(() => { if (this.page.focus) put(this.page.focus); });
  }

  /** A caret request for another field, younger than 500 ms and not applied yet. */
  focusPending(key: string): boolean {
    const f = this.page.focus;
    return !!f && f.b !== key && !f.applied && this.deps.mono() - f.ts < PENDING_MS;
  }

  // ------------------------------------------------------------ look-ups and presence

  lookupPage(id: string): Promise<void> {
    if (this.askedPages.has(id)) return Promise.resolve();
    this.askedPages.add(id);
    return this.deps.call('summary', { id }).then((s) => {
      const p = s?.page;
      this.pages[id] = { title: p?.title ?? '', icon: p?.icon ?? null };
      this.page.lookRev++;
    }, () => {});
  }

  forgetPage(id: string) { this.askedPages.delete(id); }

  /** Fetches every mentioned page again (after the page tree changed). */
  refreshLookups() {
    const ids = [...this.askedPages];
    this.askedPages.clear();
    for (const id of ids) void this.lookupPage(id);
  }

  lookupUser(id: string): Promise<void> {
    if (this.askedUsers.has(id)) return Promise.resolve();
    this.askedUsers.add(id);
    return this.deps.call('person', { user: id }).then((p) => {
      this.users[id] = p?.name ? String(p.name) : p?.username ? `@${p.username}` : this.deps.someone();
      this.page.lookRev++;
    }, () => {
      this.users[id] = this.deps.someone();
      this.page.lookRev++;
    });
  }

  async refreshPeers() {
    const id = this.page.id;
    if (!id) return;
    try {
      const list = (await this.deps.call('peers', { id })) ?? [];
      if (this.page.id !== id) return;
      this.page.peers = list;
      for (const p of list) if (p?.name && p.userId) this.users[p.userId] = p.name;
    } catch { /* nobody to show */ }
  }

  sendPresence(typing: boolean) {
    if (this.presenceTimer !== null) return;
    this.presenceTimer = this.deps.setTimer(() => {
      this.presenceTimer = null;
      if (!this.page.id || !this.deps.signedIn()) return;
      const f = this.page.focus;
      const selection = f ? { r: f.b === 'title' ? { t: 'title' } : { b: f.b }, anchor: f.at, focus: f.to ?? f.at } : null;
      void this.deps.call('presence', { id: this.page.id, selection, typing }).catch(() => {});
    }, PRESENCE_MS);
  }
}

export type { TextRef };
