// The state of the floating menu that "/", "@" and "[[" open in a text: which
// kind, the field and offset of its trigger, the query typed after it, where
// it shows and which row is highlighted.
import { keyRef, plain } from '../lib/richtext';
import type { PageStore } from './store.svelte';

export type MenuKind = '' | 'slash' | 'mention' | 'link';

export type CaretRect = () => { left: number; bottom: number; top: number } | null;

const TRIGGERS: Record<Exclude<MenuKind, ''>, string> = { slash: '/', mention: '@', link: '[[' };

export class InsertMenuState {
  kind = $state<MenuKind>('');
  key = $state('');
  at = $state(0);
  query = $state('');
  x = $state(200);
  y = $state(200);
  hot = $state(0);
  fromHandle = $state(false);
  /** The next page chosen in the link menu becomes a page-link block. */
  linkBlock = false;
  /** The menu view's handling of a key (Enter, Tab, arrows, Escape); true when it took it. */
  onKey: ((key: string) => boolean) | null = null;

  constructor(private readonly s: PageStore, private readonly caretRect: CaretRect) {}

  openTextMenu(kind: Exclude<MenuKind, ''>, key: string, at: number, fromHandle = false) {
    this.set(kind, key, at, fromHandle);
    // Placed once the input that opened it has been drawn; what was typed
    // meanwhile (the query, a choice that closed it) stands.
    const place = () => {
      if (this.kind !== kind || this.key !== key || this.at !== at) return;
      const box = this.caretRect();
      this.x = box ? box.left : 200;
      this.y = box ? box.bottom + 6 : 200;
    };
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(place);
    else place();
  }

  private set(kind: MenuKind, key: string, at: number, fromHandle: boolean) {
    this.kind = kind;
    this.key = key;
    this.at = at;
    this.query = '';
    this.hot = 0;
    this.fromHandle = fromHandle;
  }

  /** Follows the caret in the menu's field: the query grows or shrinks, or the menu closes. */
  updateMenuQuery(key: string, caret: number) {
    if (!this.kind || this.key !== key || this.fromHandle) return;
    const text = plain(this.s.richOf(key));
    const trig = TRIGGERS[this.kind];
    if (caret <= this.at || text.slice(this.at, this.at + trig.length) !== trig) return this.closeMenu();
    const q = text.slice(this.at + trig.length, Math.max(caret, this.at + trig.length));
    if (q.length > 40 || q.includes('\n') || /\s\s$/.test(q)) return this.closeMenu();
    if (q !== this.query) { this.query = q; this.hot = 0; }
  }

  /** Hands a key to the open menu; false when no menu is open or it did not take the key. */
  takeKey(key: string): boolean {
    return !!this.kind && !!this.onKey?.(key);
  }

  closeMenu() {
    this.kind = '';
    this.fromHandle = false;
  }

  /** Removes the trigger and the query; returns where the chosen thing goes. */
  eatTrigger(): number {
    if (this.fromHandle || !this.kind) return this.fromHandle ? this.s.page.focus?.at ?? this.at : this.at;
    const n = Math.max(1, TRIGGERS[this.kind].length + this.query.length);
    const text = plain(this.s.richOf(this.key));
    const to = Math.min(text.length, this.at + n);
    if (to > this.at) this.s.textOp({ op: 'del', r: keyRef(this.key), from: this.at, to });
    this.s.setFocus(this.key, this.at);
    return this.at;
  }
}
