// The block-level editing operations (Enter, Backspace at the start, merging,
// indenting, turning blocks into other types, inserting, moving, undo,
// paste) and the input queue used while a structural operation runs. Typed
// text goes through the typing rules (typing.ts); the insert menu's state is
// its own (insertmenu.svelte.ts).
import {
  changePlace, documentOrder, isText, isToggle, isWithin, LIST_PARENTS, parentOf, siblingsOf, specs, textOrder,
  type Block, type BlockSpec,
} from './model';
import {
  backLen, bare, forwardLen, keyBlock, keyRef, plain, refKey, richLen, slice, type RichText, type TextRef,
} from '../lib/richtext';
import type { PageStore } from './store.svelte';
import type { AccountCall } from '../lib/api';
import { errMessage } from '../lib/errors';
import { InsertMenuState, type CaretRect } from './insertmenu.svelte';
import { typeText } from './typing';

export type QueuedInput =
  | { k: 'text'; text: string }
  | { k: 'enter' }
  | { k: 'tab'; shift: boolean }
  | { k: 'back' }
  | { k: 'del' }
  /** A key of the insert menu (Enter, Tab, arrows, Escape) typed while input was queued. */
  | { k: 'menu'; key: string; shift: boolean };

export interface ActionDeps {
  call: AccountCall;
  onError: (e: unknown) => void;
  warn: (text: string) => void;
  /** Where the caret's last line box is on screen, or null. */
  caretRect: CaretRect;
  prompt: (title: string, label: string, value: string, button: string) => Promise<string | null>;
  openPage: (id: string) => void;
  openLink: (url: string) => void;
  refreshSidebar: () => void;
  log: ((line: string) => void) | null;
}

export const BLOCKS_MIME = 'application/x-plumwick-blocks';
const BLOCK_HTML = /<(p|div|li|h\d|ul|ol|table|pre|blockquote)[\s>]/i;

export interface PasteData {
  files: File[];
  blocks: string | null;
  text: string;
  html: string | null;
}

export class EditorActions {
  busy = 0;
  queue: QueuedInput[] = [];
  private flushing = false;
  readonly menu: InsertMenuState;
  editEquation = $state<{ id: string } | null>(null);
  /** Starts a voice note for the field (set by the page view). */
  onVoice: ((key: string) => void) | null = null;
  /** Hands the page to a suite application serving `action`. */
  onSuite: ((action: string, block: string | null) => void) | null = null;

  constructor(readonly s: PageStore, readonly deps: ActionDeps) {
    this.menu = new InsertMenuState(s, deps.caretRect);
  }

  /** The title and description a web page gives of itself, for a bookmark block. */
  fetchBookmark(url: string) { return this.deps.call('fetch_bookmark', { url }); }

  private get view() { return this.s.view; }
  private rich(key: string): RichText { return this.s.richOf(key); }
  private struct(ops: Record<string, unknown>[]) { return this.s.structOp(ops); }

  // ------------------------------------------------------------ input queue

  async busyRun<T>(f: () => Promise<T>): Promise<T> {
    this.busy++;
    try { return await f(); } finally {
      this.busy--;
      if (this.busy === 0) void this.flushInput();
    }
  }

  /** Whether a field must queue its input instead of letting it through. */
  mustQueue(key: string): boolean {
    return this.busy > 0 || this.s.focusPending(key);
  }

  input(item: QueuedInput) { this.queue.push(item); }

  /**
   * Replays the queued input at the current caret, in the order it was typed.
   * Enter and Tab go to the insert menu when it is open in that field by then
   * (its trigger and query may have been queued too), else to the text.
   */
  async flushInput() {
    if (this.flushing) return;
    this.flushing = true;
    try {
      while (this.busy === 0 && this.queue.length) {
        const f = this.s.page.focus;
        if (!f) { this.queue = []; return; }
        await this.replay(this.queue.shift()!, f.b, Math.min(f.at, f.to ?? f.at), Math.max(f.at, f.to ?? f.at));
      }
    } finally {
      this.flushing = false;
    }
  }

  private async replay(item: QueuedInput, key: string, from: number, to: number) {
    const text = plain(this.rich(key));
    const menuTakes = (k: string) => this.menu.kind !== '' && this.menu.key === key && this.menu.takeKey(k);
    switch (item.k) {
      case 'text': await this.typeText(key, from, to, item.text); break;
      case 'enter': if (!menuTakes('Enter')) await this.enter(key, from, to); break;
      case 'tab': if (!menuTakes('Tab')) await this.indent(key, item.shift); break;
      case 'menu':
        // A menu key whose menu has closed meanwhile: Enter and Tab act on the text, the others are dropped.
        if (menuTakes(item.key)) break;
        if (item.key === 'Enter') await this.enter(key, from, to);
        else if (item.key === 'Tab') await this.indent(key, item.shift);
        break;
      case 'back':
        if (to > from) this.deleteRange(key, from, to);
        else if (from === 0) await this.backspaceStart(key);
        else this.deleteRange(key, from - backLen(text, from), from);
        break;
      case 'del':
        if (to > from) this.deleteRange(key, from, to);
        else if (from >= text.length) await this.deleteEnd(key);
        else this.deleteRange(key, from, from + forwardLen(text, from));
        break;
    }
  }

  deleteRange(key: string, from: number, to: number) {
    if (to <= from) return;
    this.s.textOp({ op: 'del', r: keyRef(key), from, to });
    this.s.setFocus(key, from);
  }

  /** Types text over [from, to) and applies the typing rules (typing.ts). */
  typeText(key: string, from: number, to: number, text: string): Promise<void> {
    return typeText(this, key, from, to, text);
  }

  // ------------------------------------------------------------ structure

  enter(key: string, from: number, to: number): Promise<void> {
    return this.busyRun(async () => {
      const s = this.s;
      const view = this.view;
      if (!view) return;
      const r = keyRef(key);
      if ('t' in r) {
        const title = this.rich(key);
        const rest = slice(title, from, richLen(title));
        if (richLen(title) > from) s.textOp({ op: 'del', r, from, to: richLen(title) });
        const res = await this.struct([{ op: 'new', spec: { t: 'p', text: rest }, parent: null, after: null }]);
        const id = (res?.results?.[0] as string[] | undefined)?.[0];
        if (id) s.setFocus(id, 0);
        return;
      }
      if ('cell' in r) return;
      const id = r.b;
      if (to > from) s.textOp({ op: 'del', r, from, to });
      const b = s.blk(id);
      if (!b) return;
      const len = richLen(this.rich(key));
      // An empty line leaves its list or toggle, or else becomes a paragraph.
      if (len === 0 && isText(b) && !(b.k?.length)) {
        const p = parentOf(view, id);
        const inList = p !== null && LIST_PARENTS.has(s.blk(p)?.t ?? '');
        if (inList || b.t !== 'p') {
          if (inList) await this.struct([{ op: 'outdent', b: id }]);
          else await this.turnInto(id, 'p', b.a && 'checked' in b.a ? { checked: null } : {});
          s.setFocus(id, 0);
          return;
        }
      }
      if (isToggle(b) && b.k?.length && !s.toggles[id] && from >= len) {
        const ids = await this.insertAfter(id, [{ t: b.t === 'toggle' ? 'toggle' : 'p' }]);
        if (ids[0]) s.setFocus(ids[0], 0);
        return;
      }
      if (isToggle(b)) s.toggles[id] = true;
      const res = await this.struct([{ op: 'split', b: id, at: from }]);
      const nid = res?.results?.[0];
      if (typeof nid === 'string') s.setFocus(nid, 0);
    });
  }

  backspaceStart(key: string): Promise<void> {
    return this.busyRun(async () => {
      const s = this.s;
      const view = this.view;
      const r = keyRef(key);
      if (!view || !('b' in r)) return;
      const id = r.b;
      const b = s.blk(id);
      if (!b) return;
      if (isText(b) && b.t !== 'p') {
        await this.turnInto(id, 'p', {});
        s.setFocus(id, 0);
        return;
      }
      const parent = parentOf(view, id);
      const sibs = siblingsOf(view, id);
      const idx = sibs.indexOf(id);
      if (parent !== null && LIST_PARENTS.has(s.blk(parent)?.t ?? '') && idx === sibs.length - 1) {
        await this.struct([{ op: 'outdent', b: id }]);
        s.setFocus(id, 0);
        return;
      }
      const empty = richLen(this.rich(key)) === 0;
      const prev = idx > 0 ? s.blk(sibs[idx - 1]) : undefined;
      if (prev && !isText(prev) && prev.t !== 'code' && prev.t !== 'raw') {
        if (empty) await this.deleteBlocks([id]);
        else this.selectBlocks([prev.id]);
        return;
      }
      const order = textOrder(view, s.toggles);
      const at = order.indexOf(key);
      if (at <= 1) {
        if (empty && view.roots.length > 1) await this.struct([{ op: 'delete', ids: [id] }]);
        s.setFocus('title', richLen(this.rich('title')));
        return;
      }
      const before = order[at - 1];
      const beforeLen = richLen(this.rich(before));
      const res = await this.struct([{ op: 'merge', b: id }]);
      const m = res?.results?.[0] as { r?: TextRef; at: number } | null | undefined;
      if (m && m.r) s.setFocus(refKey(m.r), Number(m.at) || 0);
      else s.setFocus(before, beforeLen);
    });
  }

  deleteEnd(key: string): Promise<void> {
    return this.busyRun(async () => {
      const view = this.view;
      if (!view || !('b' in keyRef(key))) return;
      const order = textOrder(view, this.s.toggles);
      const next = order[order.indexOf(key) + 1];
      if (!next || next.startsWith('cell:')) return;
      const len = richLen(this.rich(key));
      await this.struct([{ op: 'merge', b: next }]);
      this.s.setFocus(key, len);
    });
  }

  indent(key: string, shift: boolean): Promise<void> {
    return this.busyRun(async () => {
      const r = keyRef(key);
      if (!('b' in r)) return;
      const f = this.s.page.focus;
      await this.struct([{ op: shift ? 'outdent' : 'indent', b: r.b }]);
      if (f && f.b === key) this.s.setFocus(key, f.at, f.to);
    });
  }

  /** The previous or next field of the text order. */
  moveVertical(key: string, down: boolean): string | null {
    const view = this.view;
    if (!view) return null;
    const order = textOrder(view, this.s.toggles);
    const i = order.indexOf(key);
    if (i < 0) return down ? order[1] ?? null : 'title';
    return order[i + (down ? 1 : -1)] ?? null;
  }

  async turnInto(id: string, t: string, attrs: Record<string, unknown> = {}) {
    const b = this.s.blk(id);
    const ops: Record<string, unknown>[] = [{ op: 'type', b: id, t }];
    if (t === 'todo' && !('checked' in attrs)) ops.push({ op: 'attr', b: id, k: 'checked', v: false });
    if (b?.a && 'toggle' in b.a && !('toggle' in attrs)) ops.push({ op: 'attr', b: id, k: 'toggle', v: null });
    for (const [k, v] of Object.entries(attrs)) ops.push({ op: 'attr', b: id, k, v });
    await this.struct(ops);
  }

  async setAttr(id: string, k: string, v: unknown) {
    await this.struct([{ op: 'attr', b: id, k, v }]);
  }

  async insertAfter(id: string | null, records: BlockSpec[], parent?: string | null): Promise<string[]> {
    const view = this.view;
    const p = parent !== undefined ? parent : id && view ? parentOf(view, id) : null;
    const res = await this.struct([{ op: 'new', specs: records, parent: p, after: id }]);
    const ids = res?.results?.[0];
    return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [];
  }

  private emptyPara(b: Block | undefined): boolean {
    return !!b && b.t === 'p' && richLen(b.text ?? []) === 0 && !(b.k?.length);
  }

  async replaceOrInsert(id: string | null, record: BlockSpec): Promise<string | null> {
    const view = this.view;
    if (!view) return null;
    if (!id || id === 'title' || !view.blocks[id]) {
      const res = await this.struct([{ op: 'new', specs: [record], parent: null, after: null }]);
      return (res?.results?.[0] as string[] | undefined)?.[0] ?? null;
    }
    const b = this.s.blk(id);
    const parent = parentOf(view, id);
    const ops: Record<string, unknown>[] = [{ op: 'new', specs: [record], parent, after: id }];
    if (this.emptyPara(b)) ops.push({ op: 'delete', ids: [id] });
    const res = await this.struct(ops);
    return (res?.results?.[0] as string[] | undefined)?.[0] ?? null;
  }

  async deleteBlocks(ids: string[]) {
    const view = this.view;
    if (!view || !ids.length) return;
    const order = documentOrder(view);
    const fields = new Set(textOrder(view, this.s.toggles));
    const first = Math.min(...ids.map((id) => order.indexOf(id)).filter((i) => i >= 0));
    let key: string | null = null;
    for (let i = first - 1; i >= 0; i--) {
      const id = order[i];
      if (fields.has(id) && !ids.some((d) => isWithin(view, id, d))) { key = id; break; }
    }
    await this.struct([{ op: 'delete', ids }]);
    this.s.page.selected = [];
    const target = key ?? textOrder(this.view ?? view, this.s.toggles)[1] ?? 'title';
    this.s.setFocus(target, richLen(this.rich(target)));
  }

  async duplicate(ids: string[]) {
    const view = this.view;
    if (!view || !ids.length) return;
    const copies = await this.insertAfter(ids[ids.length - 1], specs(view, ids));
    if (copies.length) this.selectBlocks(copies);
  }

  async moveBy(ids: string[], dir: -1 | 1) {
    const view = this.view;
    if (!view || !ids.length) return;
    const sibs = siblingsOf(view, ids[0]);
    const i0 = sibs.indexOf(ids[0]);
    const i1 = sibs.indexOf(ids[ids.length - 1]);
    if (i0 < 0 || i1 < 0) return;
    let anchor: string | null;
    if (dir < 0) {
      if (i0 === 0) return;
      anchor = i0 >= 2 ? sibs[i0 - 2] : null;
    } else {
      if (i1 >= sibs.length - 1) return;
      anchor = sibs[i1 + 1];
    }
    const parent = parentOf(view, ids[0]);
    const f = this.s.page.focus;
    const ops = ids.map((b) => { const op = { op: 'move', b, parent, after: anchor }; anchor = b; return op; });
    await this.struct(ops);
    if (f) this.s.setFocus(f.b, f.at, f.to);
  }

  async moveTo(ids: string[], parent: string | null, after: string | null) {
    if (!ids.length || (parent !== null && ids.includes(parent))) return;
    let anchor = after;
    const ops = ids.map((b) => { const op = { op: 'move', b, parent, after: anchor }; anchor = b; return op; });
    await this.struct(ops);
  }

  /** Undoes or redoes one step; the caret goes where the step changed the text. */
  async undo(redo = false) {
    const f = this.s.page.focus;
    // An answer of changed blocks is merged into the view in place.
    const cur = this.view;
    const before = cur && { ...cur, blocks: { ...cur.blocks } };
    await this.struct([{ op: redo ? 'redo' : 'undo' }]);
    const view = this.view;
    if (!view) return;
    const place = before ? changePlace(before, view, this.s.toggles) : null;
    if (place) { this.s.setFocus(place.key, place.at); return; }
    const exists = !!f && (f.b === 'title' || !!view.blocks[keyBlock(f.b) ?? '']);
    if (f && exists) this.s.setFocus(f.b, Math.min(f.at, richLen(this.rich(f.b))));
    else if (f) this.s.setFocus('title', richLen(this.rich('title')));
  }

  /**
   * Puts the caret at the start of the first field after block `id`; when
   * there is none, in a new paragraph below it (`make`) or at the end of the
   * field before it.
   */
  async caretAfter(id: string, make: boolean) {
    const view = this.view;
    if (!view) return;
    const fields = new Set(textOrder(view, this.s.toggles));
    const order = documentOrder(view);
    const at = order.indexOf(id);
    const next = order.slice(at + 1).find((b) => fields.has(b) && !isWithin(view, b, id));
    if (next) { this.s.setFocus(next, 0); return; }
    if (make) {
      const ids = await this.insertAfter(id, [{ t: 'p' }]);
      if (ids[0]) this.s.setFocus(ids[0], 0);
      return;
    }
    const prev = order.slice(0, Math.max(at, 0)).reverse().find((b) => fields.has(b)) ?? 'title';
    this.s.setFocus(prev, richLen(this.rich(prev)));
  }

  async toggleTodo(id: string) {
    const b = this.s.blk(id);
    if (b?.t !== 'todo') return;
    await this.setAttr(id, 'checked', !(b.a?.checked === true));
  }

  insertEmbed(key: string, at: number, embed: Record<string, unknown>) {
    this.s.textOp({ op: 'insRich', r: keyRef(key), at, text: [{ e: embed }, { t: ' ' }] });
    this.s.setFocus(key, at + 2);
  }

  /** The handle's add button: an empty paragraph is used, else one is added below; then "/" opens the menu. */
  async addBelow(id: string) {
    const b = this.s.blk(id);
    let key = id;
    if (!this.emptyPara(b)) {
      const ids = await this.insertAfter(id, [{ t: 'p' }]);
      if (!ids[0]) return;
      key = ids[0];
    }
    this.s.setFocus(key, 0);
    await this.typeText(key, 0, 0, '/');
  }

  selectBlocks(ids: string[]) {
    this.s.page.selected = ids;
    this.s.putFocus(null);
    const el = typeof document !== 'undefined' ? document.activeElement : null;
    if (el instanceof HTMLElement && el.isContentEditable) el.blur();
  }

  // ------------------------------------------------------------ clipboard

  blocksToClipboard(ids: string[], dt: DataTransfer) {
    const view = this.view;
    if (!view) return;
    const recs = specs(view, ids);
    dt.setData(BLOCKS_MIME, JSON.stringify(recs));
    dt.setData('text/plain', ids.map((id) => bare(this.s.blk(id)?.text ?? [])).join('\n'));
  }

  /** Places records after the key's block (replacing an empty paragraph) and puts the caret at the end of the last. */
  private async placeRecords(key: string, from: number, to: number, recs: BlockSpec[]) {
    if (to > from) this.s.textOp({ op: 'del', r: keyRef(key), from, to });
    const id = keyBlock(key);
    const view = this.view;
    if (!view) return;
    const b = id ? this.s.blk(id) : undefined;
    const parent = id && b ? parentOf(view, id) : null;
    const ops: Record<string, unknown>[] = [{ op: 'new', specs: recs, parent, after: b ? id : view.roots[view.roots.length - 1] ?? null }];
    if (b && this.emptyPara(this.s.blk(b.id))) ops.push({ op: 'delete', ids: [b.id] });
    const res = await this.struct(ops);
    const ids = (res?.results?.[0] as string[] | undefined) ?? [];
    const last = ids[ids.length - 1];
    if (last) this.s.setFocus(last, richLen(this.s.blk(last)?.text ?? []));
  }

  async pasteInto(key: string, from: number, to: number, data: PasteData, insertFiles?: (key: string, files: File[]) => Promise<void>) {
    const isTitle = key === 'title';
    const isCell = key.startsWith('cell:');
    if (data.files.length) {
      if (!isTitle && insertFiles) await insertFiles(key, data.files);
      return;
    }
    if (data.blocks && !isTitle && !isCell) {
      let recs: unknown = null;
      try { recs = JSON.parse(data.blocks); } catch { recs = null; }
      if (Array.isArray(recs) && recs.length && recs.every((r) => r && typeof r === 'object' && typeof (r as { t?: unknown }).t === 'string')) {
        await this.placeRecords(key, from, to, recs as BlockSpec[]);
        return;
      }
    }
    const text = data.text ?? '';
    const asText = isTitle || isCell || (!text.includes('\n') && !(data.html && BLOCK_HTML.test(data.html)));
    if (asText) {
      const t = isTitle ? text.replace(/\s*\r?\n\s*/g, ' ') : text.replace(/\r\n?/g, '\n');
      const trimmed = t.trim();
      if (to > from && /^https?:\/\/\S+$/i.test(trimmed)) {
        this.s.textOp({ op: 'mark', r: keyRef(key), from, to, k: 'link', v: trimmed });
        this.s.setFocus(key, to);
        return;
      }
      if (t) await this.typeText(key, from, to, t);
      return;
    }
    let recs: BlockSpec[] | null = null;
    try {
      recs = await this.deps.call('paste_blocks', { html: data.html ?? null, text });
    } catch (e) {
      this.deps.warn(`paste_blocks: ${errMessage(e)}`);
      await this.typeText(key, from, to, text.replace(/\r\n?/g, '\n'));
      return;
    }
    if (!recs || !recs.length) return;
    await this.placeRecords(key, from, to, recs);
  }
}
