// One editable text of the page, as a controller the field component drives.
// All input is intercepted before the web view applies it and becomes text
// operations or editing actions; only an input method's composition runs
// natively and is typed when it ends. A page holds thousands of fields: the
// methods live on the prototype, and events reach a field through shared
// handlers that look the field up by its element.
import { untrack } from 'svelte';
import { actions, insertFiles, renderCtx, store } from './editor.svelte';
import { domToOffset, offsetToDom, richToHtml } from './render';
import { highlightCode } from './code';
import { backLen, forwardLen, isEmbed, keyRef, markPresent, plain, richLen, type RichText } from '../lib/richtext';
import { BLOCKS_MIME } from './actions.svelte';
import { openLinkTarget } from './links';
import type { FocusState } from './store.svelte';
import { msg } from '../lib/i18n.svelte';

export interface FieldProps {
  key: string;
  /** The text; none is an empty text. */
  rich: RichText | undefined;
  readOnly?: boolean;
  placeholder?: string;
  /** The catalogue key of the placeholder, when `placeholder` is not given. */
  ph?: string;
  code?: { lang: unknown } | null;
  cls?: string;
  heading?: boolean;
  onkey?: ((e: KeyboardEvent) => boolean) | null;
}

const fields = new Map<Element, Field>();
const NO_TEXT: RichText = [];

function fieldOf(t: EventTarget | null): Field | undefined {
  const n = t instanceof Node ? t : null;
  const e = n instanceof Element ? n : n?.parentElement;
  const f = e?.closest('[data-field]');
  return f ? fields.get(f) : undefined;
}

// The events Svelte delegates come through these handlers (set on each
// field's element); the others get one document listener each.
const on = (e: Event) => fields.get(e.currentTarget as Element);
export const fieldEvents = {
  beforeinput: (e: InputEvent) => on(e)?.onBeforeInput(e),
  keydown: (e: KeyboardEvent) => on(e)?.onKeyDown(e),
  focusin: (e: FocusEvent) => on(e)?.onFocus(e),
  focusout: (e: FocusEvent) => on(e)?.onBlur(e),
  click: (e: MouseEvent) => { const f = on(e); if (f) openLinkTarget(e, !f.readOnly); },
};

let listening = false;
function listen() {
  if (listening) return;
  listening = true;
  document.addEventListener('selectionchange', () => {
    const a = document.activeElement;
    if (a) fields.get(a)?.onSelection();
  });
  document.addEventListener('paste', (e) => fieldOf(e.target)?.onPaste(e));
  document.addEventListener('compositionstart', (e) => fieldOf(e.target)?.onCompositionStart());
  document.addEventListener('compositionend', (e) => fieldOf(e.target)?.onCompositionEnd(e));
  document.addEventListener('dragstart', (e) => fieldOf(e.target)?.onDragStart(e));
}

const DELETES = new Set(['deleteContentBackward', 'deleteContentForward', 'deleteWordBackward', 'deleteWordForward',
  'deleteSoftLineBackward', 'deleteSoftLineForward', 'deleteHardLineBackward', 'deleteHardLineForward',
  'deleteByCut', 'deleteContent', 'deleteEntireSoftLine', 'deleteByDrag']);
const FORMATS: Record<string, string> = { formatBold: 'bold', formatItalic: 'italic', formatUnderline: 'underline', formatStrikeThrough: 'strike' };

export class Field {
  el: HTMLDivElement | null = null;
  private shown = '';
  private shownAttrs = '';
  private composing = false;
  private compRange: [number, number] = [0, 0];
  private lastSeq = 0;
  private blurTimer: ReturnType<typeof setTimeout> | null = null;
  private mounted = false;
  /** A field keeps its key: a list makes a new field for another block. */
  readonly key: string;
  readonly isTitle: boolean;
  readonly isCell: boolean;
  /** Puts the caret where a focus request says (the store calls it by key). */
  readonly put = (f: FocusState) => this.putCaret(f);

  constructor(private p: FieldProps) {
    this.key = untrack(() => p.key);
    this.isTitle = this.key === 'title';
    this.isCell = this.key.startsWith('cell:');
  }

  get rich(): RichText { return this.p.rich ?? NO_TEXT; }
  get readOnly(): boolean { return this.p.readOnly ?? false; }
  get code(): { lang: unknown } | null { return this.p.code ?? null; }

  attach(el: HTMLDivElement) {
    this.el = el;
    el.setAttribute('data-field', this.key);
    el.setAttribute('aria-multiline', String(!this.isTitle));
    fields.set(el, this);
    store.carets.set(this.key, this.put);
    listen();
    return () => {
      if (store.carets.get(this.key) === this.put) store.carets.delete(this.key);
      fields.delete(el);
      if (this.blurTimer) clearTimeout(this.blurTimer);
    };
  }

  /** Reads what the field shows (tracked by the caller's effect) and draws it. */
  update() {
    const html = this.markup();
    const code = this.code;
    const ph = this.p.placeholder ?? (this.p.ph ? msg(this.p.ph) : '');
    const cls = `field${this.p.cls ? ` ${this.p.cls}` : ''}${this.rich.length ? '' : ' empty'}${code ? ' code' : ''}${this.p.heading ? ' heading' : ''}`;
    const ro = this.readOnly;
    untrack(() => {
      this.attrs(cls, ph, ro, !!code);
      this.render(html);
      if (!this.mounted) {
        this.mounted = true;
        const f = store.page.focus;
        if (f && f.b === this.key && !f.applied) this.putCaret(f);
      }
    });
  }

  private attrs(cls: string, ph: string, ro: boolean, code: boolean) {
    const el = this.el;
    const sig = `${cls}\n${ph}\n${ro}\n${code}`;
    if (!el || sig === this.shownAttrs) return;
    this.shownAttrs = sig;
    el.className = cls;
    el.setAttribute('data-ph', ph);
    el.setAttribute('contenteditable', ro ? 'false' : 'true');
    if (ph) el.setAttribute('aria-label', ph);
    else el.removeAttribute('aria-label');
    el.setAttribute('spellcheck', code ? 'false' : 'true');
  }

  private markup(): string {
    void store.page.lookRev;
    const rich = this.rich;
    const code = this.code;
    if (code) {
      const text = rich.map((r) => (isEmbed(r) ? ' ' : r.t)).join('');
      return highlightCode(text, code.lang) + (text === '' || text.endsWith('\n') ? '<br data-tail="">' : '');
    }
    return richToHtml(rich, renderCtx);
  }

  private focused(): boolean { return !!this.el && document.activeElement === this.el; }

  private readSel(): [number, number] | null {
    const el = this.el;
    const sel = getSelection();
    if (!el || !sel || !sel.rangeCount || !sel.anchorNode || !el.contains(sel.anchorNode)) return null;
    const a = domToOffset(el, sel.anchorNode, sel.anchorOffset);
    const f = sel.focusNode && el.contains(sel.focusNode) ? domToOffset(el, sel.focusNode, sel.focusOffset) : a;
    return [a, f];
  }

  private select(at: number, to?: number) {
    const el = this.el!;
    const len = richLen(this.rich);
    const a = offsetToDom(el, Math.min(Math.max(0, at), len));
    const b = to === undefined ? a : offsetToDom(el, Math.min(Math.max(0, to), len));
    const sel = getSelection();
    if (!sel) return;
    const cur = this.readSel();
    if (cur && cur[0] === Math.min(at, len) && cur[1] === Math.min(to ?? at, len)) return;
    sel.setBaseAndExtent(a.node, a.offset, b.node, b.offset);
  }

  private scrollToCaret() {
    const sel = getSelection();
    if (!sel || !sel.rangeCount) return;
    const r = sel.getRangeAt(0).getBoundingClientRect();
    let box: HTMLElement | null = this.el!.parentElement;
    while (box && !(box.scrollHeight > box.clientHeight && /auto|scroll/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
    if (!box || (!r.top && !r.bottom)) return;
    const c = box.getBoundingClientRect();
    if (r.bottom > c.bottom - 40) box.scrollTop += r.bottom - c.bottom + 80;
    else if (r.top < c.top + 60) box.scrollTop -= c.top + 60 - r.top;
  }

  private putCaret(f: FocusState) {
    if (!this.el || f.b !== this.key) return;
    if (f.seq !== this.lastSeq) {
      this.lastSeq = f.seq;
      this.el.focus({ preventScroll: true });
      this.select(f.at, f.to);
      f.applied = true;
      this.scrollToCaret();
      void actions.flushInput();
    } else if (this.focused()) this.select(f.at, f.to);
  }

  private render(next?: string) {
    const el = this.el;
    if (!el || this.composing) return;
    const html = next ?? this.markup();
    if (html === this.shown) return;
    const sel = this.focused() ? this.readSel() : null;
    // Plain text (nothing escaped, no tags) is the common case and needs no parser.
    if (/[<&\r\0]/.test(html)) el.innerHTML = html;
    else el.textContent = html;
    this.shown = html;
    const f = store.page.focus;
    if (f && f.b === this.key && f.seq !== this.lastSeq) this.putCaret(f);
    else if (sel) this.select(sel[0], sel[1]);
  }

  private range(): [number, number] {
    const f = store.page.focus;
    // A caret request not yet drawn is newer than what the document shows.
    const mine = f && f.b === this.key ? [f.at, f.to ?? f.at] : null;
    const s = (mine && !f!.applied ? mine : this.readSel()) ?? mine ?? [0, 0];
    return [Math.min(s[0], s[1]), Math.max(s[0], s[1])];
  }

  onSelection() {
    const key = this.key;
    if (this.composing || !this.focused()) return;
    if (store.focusPending(key)) return;
    const s = this.readSel();
    if (!s) return;
    const f = store.page.focus;
    const [at, to] = s;
    if (f && f.b === key && f.at === at && (f.to ?? f.at) === to) return;
    if (f && f.b === key && f.at !== at) store.page.pending = {};
    store.page.focus = { b: key, at, ...(to !== at ? { to } : {}), seq: f && f.b === key ? f.seq : this.lastSeq, applied: true, ts: f?.ts ?? performance.now() };
    actions.menu.updateMenuQuery(key, Math.max(at, to));
    store.sendPresence(false);
  }

  private targetRange(e: InputEvent): [number, number] | null {
    const el = this.el!;
    const rs = e.getTargetRanges?.() ?? [];
    if (!rs.length) return null;
    const r = rs[0];
    if (!el.contains(r.startContainer) || !el.contains(r.endContainer)) return null;
    const a = domToOffset(el, r.startContainer, r.startOffset);
    const b = domToOffset(el, r.endContainer, r.endOffset);
    return [Math.min(a, b), Math.max(a, b)];
  }

  private flipPending(mark: string) {
    const key = this.key;
    const [from, to] = this.range();
    if (to > from) { store.textOp({ op: 'toggleMark', r: keyRef(key), from, to, k: mark }); store.setFocus(key, from, to); return; }
    const on = mark in store.page.pending ? store.page.pending[mark] === true : markPresent(this.rich, from, from, mark);
    store.page.pending = { ...store.page.pending, [mark]: on ? null : true };
  }

  onBeforeInput(e: InputEvent) {
    const key = this.key;
    const code = this.code;
    const t = e.inputType;
    actions.deps.log?.(`BEFOREINPUT ${key} ${t} ${JSON.stringify(e.data)} busy=${actions.busy} pending=${store.focusPending(key)} focus=${store.page.focus?.b ?? ''}`);
    if (this.readOnly) { e.preventDefault(); return; }
    if (t === 'insertCompositionText' || e.isComposing) return;
    e.preventDefault();
    const text = t === 'insertReplacementText' || t === 'insertFromPaste' || t === 'insertFromDrop'
      ? e.data ?? e.dataTransfer?.getData('text/plain') ?? ''
      : e.data ?? '';
    if (actions.mustQueue(key)) {
      if (t === 'insertText' || t === 'insertReplacementText') actions.input({ k: 'text', text });
      else if (t === 'insertLineBreak') actions.input({ k: 'text', text: '\n' });
      else if (t === 'insertParagraph') actions.input(code || this.isCell ? { k: 'text', text: '\n' } : { k: 'enter' });
      else if (t === 'deleteContentBackward') actions.input({ k: 'back' });
      else if (t === 'deleteContentForward') actions.input({ k: 'del' });
      return;
    }
    let [from, to] = this.range();
    if (t === 'insertText' || t === 'insertReplacementText') {
      if (t === 'insertReplacementText') { const tr = this.targetRange(e); if (tr) [from, to] = tr; }
      if (!text) return;
      void actions.typeText(key, from, to, text);
      store.sendPresence(true);
    } else if (t === 'insertLineBreak') {
      if (!this.isTitle) void actions.typeText(key, from, to, '\n');
    } else if (t === 'insertParagraph') {
      if (code || this.isCell) void actions.typeText(key, from, to, '\n');
      else void actions.enter(key, from, to);
    } else if (DELETES.has(t)) {
      const backward = t.includes('Backward') || t === 'deleteByCut' || t === 'deleteContent' || t === 'deleteByDrag';
      const s = plain(this.rich);
      if (to === from) {
        const tr = this.targetRange(e);
        if (tr && tr[1] > tr[0]) [from, to] = tr;
        else if (backward) {
          if (from === 0) { void actions.backspaceStart(key); return; }
          from -= backLen(s, from);
        } else {
          if (from >= s.length) { void actions.deleteEnd(key); return; }
          to += forwardLen(s, from);
        }
      }
      actions.deleteRange(key, from, to);
      store.sendPresence(true);
      actions.menu.updateMenuQuery(key, from);
    } else if (t in FORMATS) {
      this.flipPending(FORMATS[t]);
    } else if (t === 'historyUndo' || t === 'historyRedo') {
      void actions.undo(t === 'historyRedo');
    }
  }

  private lineEdge(down: boolean): boolean {
    const sel = getSelection();
    if (!sel || !sel.rangeCount) return true;
    const r = sel.getRangeAt(0).getBoundingClientRect();
    if (!r.top && !r.bottom) return true;
    const box = this.el!.getBoundingClientRect();
    const lh = parseFloat(getComputedStyle(this.el!).lineHeight) || 24;
    return down ? box.bottom - r.bottom < 0.8 * lh : r.top - box.top < 0.8 * lh;
  }

  onKeyDown(e: KeyboardEvent) {
    if (e.isComposing || this.composing) return;
    if (this.p.onkey?.(e)) { e.preventDefault(); return; }
    const key = this.key;
    const code = this.code;
    const isCell = this.isCell;
    const ctrl = e.ctrlKey || e.metaKey;
    const [from, to] = this.range();
    const len = richLen(this.rich);
    const id = keyRef(key);
    const block = 'b' in id ? id.b : null;
    const k = e.key.toLowerCase();
    const m = actions.menu;
    if (m.kind && m.key === key && ['ArrowUp', 'ArrowDown', 'Enter', 'Tab', 'Escape'].includes(e.key)) return; // the menu takes these
    const done = () => { e.preventDefault(); e.stopPropagation(); };
    if (ctrl && !e.altKey) {
      if (!e.shiftKey && ['b', 'i', 'u', 'e'].includes(k)) { this.flipPending({ b: 'bold', i: 'italic', u: 'underline', e: 'code' }[k]!); return done(); }
      if (e.shiftKey && (k === 's' || k === 'x')) { this.flipPending('strike'); return done(); }
      if (k === 'k' && to > from) {
        done();
        void actions.deps.prompt(msg('bed_link'), 'https://', '', 'OK').then((ans) => this.linkAnswer(ans, from, to));
        return;
      }
      if (k === 'z') { void actions.undo(e.shiftKey); return done(); }
      if (k === 'y') { void actions.undo(true); return done(); }
      if (block && k === 'd') { void actions.duplicate([block]); return done(); }
      if (block && k === 'a' && (len === 0 || (from === 0 && to === len))) {
        actions.selectBlocks([...(store.view?.roots ?? [])]);
        return done();
      }
      if (block && e.shiftKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) { void actions.moveBy([block], e.key === 'ArrowUp' ? -1 : 1); return done(); }
      if (block && !e.shiftKey && ['1', '2', '3'].includes(e.key)) { void actions.busyRun(() => actions.turnInto(block, `h${e.key}`)); return done(); }
      if (e.key === 'Enter' && block) { void actions.toggleTodo(block); return done(); }
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.altKey) {
      done();
      if (actions.mustQueue(key)) actions.input(code || isCell ? { k: 'text', text: '\n' } : { k: 'enter' });
      else if (code || isCell) void actions.typeText(key, from, to, '\n');
      else void actions.enter(key, from, to);
      return;
    }
    if (e.key === 'Enter' && e.shiftKey) {
      done();
      if (!this.isTitle) {
        if (actions.mustQueue(key)) actions.input({ k: 'text', text: '\n' });
        else void actions.typeText(key, from, to, '\n');
      }
      return;
    }
    if (e.key === 'Tab') {
      done();
      if (code) { if (!e.shiftKey) void actions.typeText(key, from, to, '  '); return; }
      if (actions.mustQueue(key)) actions.input({ k: 'tab', shift: e.shiftKey });
      else void actions.indent(key, e.shiftKey);
      return;
    }
    if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && !e.shiftKey && !e.altKey) {
      const down = e.key === 'ArrowDown';
      if (!this.lineEdge(down)) return;
      const next = actions.moveVertical(key, down);
      if (next) { done(); store.setFocus(next, down ? 0 : richLen(store.richOf(next))); }
      else if (down) { done(); store.setFocus(key, len); }
      return;
    }
    if (e.key === 'ArrowLeft' && !e.shiftKey && from === 0 && to === 0) {
      const prev = actions.moveVertical(key, false);
      if (prev) { done(); store.setFocus(prev, richLen(store.richOf(prev))); }
      return;
    }
    if (e.key === 'ArrowRight' && !e.shiftKey && from === len && to === len) {
      const next = actions.moveVertical(key, true);
      if (next) { done(); store.setFocus(next, 0); }
      return;
    }
    if (e.key === 'ArrowUp' && e.shiftKey && block && from === 0 && this.lineEdge(false)) { done(); actions.selectBlocks([block]); return; }
    if (e.key === 'Escape' && block) { done(); actions.selectBlocks([block]); }
  }

  private linkAnswer(ans: string | null, from: number, to: number) {
    if (ans === null) return;
    const v = ans.trim();
    const url = !v ? null : /^[a-z][a-z0-9+.-]*:/i.test(v) ? v : `https://${v}`;
    store.textOp({ op: 'mark', r: keyRef(this.key), from, to, k: 'link', v: url });
    store.setFocus(this.key, to);
  }

  onPaste(e: ClipboardEvent) {
    e.preventDefault();
    if (this.readOnly) return;
    const dt = e.clipboardData;
    if (!dt) return;
    const [from, to] = this.range();
    void actions.pasteInto(this.key, from, to, {
      files: Array.from(dt.files ?? []),
      blocks: dt.getData(BLOCKS_MIME) || null,
      text: dt.getData('text/plain'),
      html: dt.getData('text/html') || null,
    }, (k, files) => insertFiles(k.startsWith('cell:') ? null : k, files));
  }

  onCompositionStart() {
    this.composing = true;
    this.compRange = this.range();
  }

  onCompositionEnd(e: CompositionEvent) {
    this.composing = false;
    this.el!.innerHTML = '';
    this.shown = '';
    this.render();
    const [from, to] = this.compRange;
    if (e.data) void actions.typeText(this.key, from, to, e.data);
    else store.setFocus(this.key, from, to === from ? undefined : to);
  }

  onDragStart(e: DragEvent) { if (!this.readOnly) e.preventDefault(); }

  onFocus(e: FocusEvent) {
    if (e.target !== this.el) return;
    if (this.blurTimer) { clearTimeout(this.blurTimer); this.blurTimer = null; }
    if (store.page.selected.length) store.page.selected = [];
  }

  onBlur(e: FocusEvent) {
    if (e.target !== this.el) return;
    this.blurTimer = setTimeout(() => {
      this.blurTimer = null;
      if (!this.focused() && actions.menu.kind && actions.menu.key === this.key) actions.menu.closeMenu();
    }, 150);
  }
}
