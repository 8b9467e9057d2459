// The database view against a back end double: what it asks, what it draws,
// and that a write the back end refuses never stays on screen.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { seedAccounts } from '../lib/accounts.svelte';
import { resetApp } from '../lib/app.svelte';
import { overlay, resetOverlay } from '../lib/overlay.svelte';
import { toasts, resetToasts } from '../lib/toasts.svelte';
import DatabaseView from './DatabaseView.svelte';
import ValueEditor from './ValueEditor.svelte';
import PropertyEditor from './PropertyEditor.svelte';
import { DbQuery, FIRST_ROWS } from './query.svelte';
import type { DbProp, DbViewRecord, QueryResult } from './model';

const evil = '<img src=x onerror="window.pwned=1">';
const props: DbProp[] = [
  { id: 'title', name: 'Name', type: 'title', k: 'a0' },
  { id: 'n', name: 'Price', type: 'number', k: 'a1', cfg: { format: 'JPY' } },
  { id: 's', name: 'Stage', type: 'select', k: 'a2', options: [{ id: 'o1', name: 'Draft', color: 'blue' }, { id: 'o2', name: 'Done', color: 'green' }, { id: 'o3', name: 'Old', color: 'red' }, { id: 'o4', name: 'New', color: 'gray' }] },
  { id: 'c', name: 'Ok', type: 'checkbox', k: 'a3' },
  { id: 'h', name: 'Hidden', type: 'text', k: 'a4' },
];
const baseView: DbViewRecord = { id: 'v1', name: 'All', type: 'table', filter: null, sorts: [], group: null,
  props: [{ id: 's', show: true }, { id: 'n', show: true }, { id: 'h', show: false }], opts: {} };

function result(over: Partial<QueryResult> = {}): QueryResult {
  return {
    title: 'Books', db: { props, views: [baseView], templates: [] }, view: baseView,
    rows: [{ id: 'r1', title: [{ t: evil }], values: { n: { number: 1500 }, s: { select: 'o1' }, c: { checkbox: false } } }],
    groups: null, total: 1, ...over,
  };
}

type Call = { name: string; args: any };
let calls: Call[] = [];
let answer: (name: string, args: any) => unknown = () => null;
const settle = async () => { for (let i = 0; i < 20; i++) { await tick(); await Promise.resolve(); } flushSync(); };

beforeEach(() => {
  resetApp();
  resetOverlay();
  resetToasts();
  localStorage.clear();
  calls = [];
  connect({ invoke: async (name, args) => { calls.push({ name, args }); return answer(name, args); }, subscribe() {} });
  seedAccounts({ active: 'A', list: [{ id: 'A', name: 'Ann', configured: false, userId: 'ME' }] });
});
let comp: ReturnType<typeof mount> | null = null;
afterEach(() => { if (comp) unmount(comp); comp = null; document.body.innerHTML = ''; });

function show(extra: Record<string, unknown> = {}) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  comp = mount(DatabaseView, { target, props: { db: 'D', ...extra } });
  return target;
}
const queries = () => calls.filter((c) => c.name === 'db_query').map((c) => c.args.query);

describe('database view', () => {
  it('draws the title, the shown columns and then the unlisted ones, as text, with numbers in their format', async () => {
    answer = (name) => (name === 'db_query' ? result() : null);
    const t = show();
    await settle();
    const heads = [...t.querySelectorAll('.db-th-btn')].map((h) => h.textContent?.trim());
    expect(heads).toEqual(['Name', 'Stage', 'Price', 'Ok']);
    expect(t.querySelector('img')).toBeNull();
    expect(t.querySelector('.db-title')?.textContent).toBe(evil);
    expect(t.querySelector('.db-td.num')?.textContent).toMatch(/¥\s?1,500/);
    expect(t.querySelector('.chip')?.textContent).toBe('Draft');
    // All of it came with the first answer: nothing more is asked.
    expect(queries()).toEqual([{ db: 'D', view: null, search: '', window: null, limit: FIRST_ROWS }]);
  });

  it('draws the first rows of a large table at once, its full height waiting, and the rest when they come', async () => {
    const many = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, title: [{ t: `Row ${i}` }], values: {} }));
    let release: () => void = () => {};
    const whole = new Promise<void>((r) => { release = r; });
    answer = (name, args) => {
      if (name !== 'db_query') return null;
      if (args.query.limit === null) return whole.then(() => result({ rows: many(FIRST_ROWS + 20), total: FIRST_ROWS + 20 }));
      return result({ rows: many(args.query.limit), total: FIRST_ROWS + 20 });
    };
    const t = show();
    await settle();
    const tbody = t.querySelector('.db-tbody') as HTMLElement;
    expect(tbody.style.height).toBe(`${(FIRST_ROWS + 20) * 34}px`);
    expect(tbody.getAttribute('aria-busy')).toBe('true');
    expect(t.querySelector('.db-table')?.getAttribute('aria-rowcount')).toBe(String(FIRST_ROWS + 21));
    expect(t.querySelector('.db-tr .db-title')?.textContent).toBe('Row 0');
    release();
    await settle();
    expect(queries().map((q) => q.limit)).toEqual([FIRST_ROWS, null]);
    expect(tbody.style.height).toBe(`${(FIRST_ROWS + 20) * 34}px`);
    expect(tbody.getAttribute('aria-busy')).toBe('false');
    expect(t.querySelector('.db-tr-wait')).toBeNull();
  }, 20000);

  it('takes the view the back end answers with when the stored one is gone, and keeps it', async () => {
    localStorage.setItem('plumn.dbview.D', 'gone');
    answer = (name) => (name === 'db_query' ? result() : null);
    show();
    await settle();
    expect(queries()[0].view).toBe('gone');
    expect(localStorage.getItem('plumn.dbview.D')).toBe('v1');
  });

  it('says the database is missing when the query answers null', async () => {
    answer = () => null;
    const t = show();
    await settle();
    expect(t.querySelector('.db-missing')?.textContent).toContain('deleted');
  });

  it('queries at once on every search change and without a search once it closes', async () => {
    answer = (name) => (name === 'db_query' ? result() : null);
    const t = show();
    await settle();
    (t.querySelector('button[aria-label="Search"]') as HTMLButtonElement).click();
    await settle();
    const input = t.querySelector('.db-search') as HTMLInputElement;
    for (const text of ['a', 'ab']) { input.value = text; input.dispatchEvent(new Event('input', { bubbles: true })); }
    await settle();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(queries().map((q) => q.search)).toEqual(['', '', 'a', 'ab', '']);
    expect(t.querySelector('.db-search')).toBeNull();
  });

  it('keeps the only view from being deleted', async () => {
    answer = (name) => (name === 'db_query' ? result() : null);
    const t = show();
    await settle();
    t.querySelector('.db-tab')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
    const del = overlay.menu?.items.find((i) => i.label === 'Delete view');
    expect(del?.disabled).toBe(true);
  });

  it('sorts from a column header by that property alone', async () => {
    let stored: DbViewRecord = { ...baseView, sorts: [{ prop: 'n', dir: 'asc' }, { prop: 's', dir: 'desc' }] };
    answer = (name, args) => {
      if (name === 'db_op' && args.op.op === 'updateView') stored = args.op.view;
      return name === 'db_query' ? result({ view: stored, db: { props, views: [stored], templates: [] } }) : null;
    };
    const t = show();
    await settle();
    (t.querySelectorAll('.db-th-btn')[1] as HTMLButtonElement).click();
    overlay.menu!.items.find((i) => i.label === 'Sort descending')!.run!();
    await settle();
    const sent = calls.find((c) => c.name === 'db_op')!.args.op;
    expect(sent.op).toBe('updateView');
    expect(sent.view.sorts).toEqual([{ prop: 's', dir: 'desc' }]);
    expect(t.querySelector('.db-tools .lit')?.textContent).toContain('1 sort');
  });

  it('moves through the grid by keys and opens the focused cell with Enter or a click', async () => {
    const two = result();
    two.rows = [two.rows[0], { id: 'r2', title: [{ t: 'Second' }], values: { n: { number: 2 } } }];
    answer = (name) => (name === 'db_query' ? two : null);
    const t = show();
    await settle();
    const cell = (r: number, c: number) => t.querySelector(`.db-td[data-r="${r}"][data-c="${c}"]`) as HTMLElement;
    const key = async (k: string, shiftKey = false) => {
      (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true }));
      await settle();
    };
    expect(t.querySelector('[role="grid"]')?.getAttribute('aria-rowcount')).toBe('3');
    cell(0, 0).focus();
    await settle();
    for (const [k, shift, at] of [['ArrowDown', false, [1, 0]], ['Tab', false, [1, 1]], ['ArrowRight', false, [1, 2]],
      ['ArrowUp', false, [0, 2]], ['Tab', true, [0, 1]], ['ArrowLeft', false, [0, 0]], ['ArrowLeft', false, [0, 0]]] as const) {
      await key(k, shift);
      expect([k, document.activeElement]).toEqual([k, cell(at[0], at[1])]);
      expect(cell(at[0], at[1]).tabIndex).toBe(0);
    }
    expect(t.querySelectorAll('.db-td[tabindex="0"]')).toHaveLength(1);
    await key('ArrowDown'); await key('ArrowRight'); await key('ArrowRight');
    await key('Enter');
    expect(document.querySelector('.db-popover input')).not.toBeNull();
    expect(cell(1, 2).getAttribute('aria-readonly')).toBe('false');
    await key('Escape');
    cell(0, 1).click();
    await settle();
    expect((document.querySelector('.db-popover input') as HTMLInputElement | null)?.value).toBe('');
  });

  it('draws the cells of the columns in view only, and scrolls sideways to a cell the keyboard reaches', async () => {
    const wide = [...props, ...Array.from({ length: 11 }, (_, i) => ({ id: `t${i}`, name: `Note ${i}`, type: 'text', k: `b${String(i).padStart(2, '0')}` }))];
    const rows = [0, 1].map((i) => ({ id: `r${i}`, title: [{ t: `Row ${i}` }], values: Object.fromEntries(wide.slice(5).map((p) => [p.id, { text: [{ t: `${p.id}.${i}` }] }])) }));
    answer = (name) => (name === 'db_query' ? result({ db: { props: wide, views: [baseView], templates: [] }, rows, total: 2 }) : null);
    const kept = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth');
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get() { return this.classList.contains('db-table-wrap') ? 600 : 0; } });
    try {
      const t = show();
      await settle();
      const drawn = (r: number) => [...t.querySelectorAll(`.db-td[data-r="${r}"]`)].map((c) => Number((c as HTMLElement).dataset.c));
      // Columns 280, 180, 180, 90, 180 wide reach past 600 + 240: the rest wait.
      expect(drawn(0)).toEqual([0, 1, 2, 3, 4]);
      expect(t.querySelectorAll('.db-th[role="columnheader"]')).toHaveLength(15);
      expect(t.querySelector('.db-td[data-c="4"]')?.getAttribute('aria-colindex')).toBe('5');
      (t.querySelector('.db-td[data-r="1"][data-c="3"]') as HTMLElement).focus();
      await settle();
      for (let i = 0; i < 3; i++) {
        (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
        await settle();
        await new Promise((r) => requestAnimationFrame(r));
        await settle();
      }
      // Column 5 (at 910) was not drawn: the box scrolled to show it in its
      // middle. The title stays drawn, to name the row.
      expect((document.activeElement as HTMLElement).dataset).toMatchObject({ r: '1', c: '6' });
      expect(drawn(1)).toEqual([0, 2, 3, 4, 5, 6, 7, 8]);
      expect((t.querySelector('.db-tbody') as HTMLElement).style.getPropertyValue('--db-skip')).toBe('180px'); // the column between the title and the first drawn one
      expect(document.activeElement?.textContent).toBe('t2.1');
    } finally {
      if (kept) Object.defineProperty(HTMLElement.prototype, 'clientWidth', kept);
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)['clientWidth'];
    }
  });

  it('keeps the header at the top of the view while the table scrolls under it', async () => {
    answer = (name) => (name === 'db_query' ? result() : null);
    const rect = HTMLElement.prototype.getBoundingClientRect;
    const place = (el: HTMLElement) => ({ top: el.classList.contains('db-table') ? -500 : 0 }) as DOMRect;
    HTMLElement.prototype.getBoundingClientRect = function () { return place(this); };
    const sizes = { offsetTop: 37, offsetHeight: 10000 };
    const kept = Object.keys(sizes).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k)] as const);
    for (const [k, v] of Object.entries(sizes)) Object.defineProperty(HTMLElement.prototype, k, { configurable: true, get: () => v });
    try {
      const t = show();
      t.style.overflowY = 'auto';
      await settle();
      t.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(r));
      await settle();
      expect((t.querySelector('.db-thead') as HTMLElement).style.transform).toBe('translateY(500px)');
    } finally {
      HTMLElement.prototype.getBoundingClientRect = rect;
      for (const [k, d] of kept) {
        if (d) Object.defineProperty(HTMLElement.prototype, k, d);
        else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k];
      }
    }
  });

  it('puts a check box back and says so when the back end refuses the write', async () => {
    answer = (name) => {
      if (name === 'db_query') return result();
      if (name === 'db_op') throw { code: 'read_only', message: 'solo lectura' };
      return null;
    };
    const t = show();
    await settle();
    const box = t.querySelector('.db-check') as HTMLButtonElement;
    box.click();
    await settle();
    expect(calls.find((c) => c.name === 'db_op')!.args.op).toEqual({ op: 'setValue', row: 'r1', prop: 'c', value: { checkbox: true } });
    expect(t.querySelector('.db-check')?.getAttribute('aria-checked')).toBe('false');
    expect(toasts.list.at(-1)?.kind).toBe('err');
  });
});

describe('the query', () => {
  it('drops an answer that is not the latest', async () => {
    const pending: ((v: unknown) => void)[] = [];
    const ac = ((_: string) => new Promise((resolve) => pending.push(resolve))) as never;
    const q = new DbQuery('D', ac);
    void q.refresh();
    const second = q.refresh();
    pending[1](result({ title: 'new' }));
    await second;
    pending[0](result({ title: 'old' }));
    await Promise.resolve(); await Promise.resolve();
    expect(q.result?.title).toBe('new');
  });

  it('says once that a query is refused for its formulas’ work, and again after an answer', async () => {
    let refuse = true;
    const ac = (async () => {
      if (refuse) throw { code: 'query_limit', message: 'las fórmulas de la base de datos D superan el trabajo de una consulta' };
      return result();
    }) as never;
    const q = new DbQuery('D', ac);
    await q.refresh();
    await q.refresh();
    expect(toasts.list.map((t) => [t.kind, t.text])).toEqual([['err', 'This database’s formulas take too much work to show this view']]);
    refuse = false;
    await q.refresh();
    refuse = true;
    await q.refresh();
    expect(toasts.list).toHaveLength(2);
  });

  it('asks for the first rows only when a view, a search or a window shows for the first time', async () => {
    const asked: (number | null)[] = [];
    let total = 500;
    const ac = (async (_: string, args: any) => { asked.push(args.query.limit); return result({ total }); }) as never;
    const q = new DbQuery('D', ac);
    const steps: [string, () => Promise<void> | void, (number | null)[]][] = [
      ['opening', () => q.refresh(), [FIRST_ROWS, null]],
      ['again, the same view', () => q.refresh(), [null]],
      ['a search', () => q.setSearch('a'), [FIRST_ROWS, null]],
      ['a window', () => q.setWindow({ from: 1, to: 2, prop: 'd', end: null }), [FIRST_ROWS, null]],
      ['another view', () => q.choose('v2'), [FIRST_ROWS, null]],
      ['a small answer', () => { total = 3; q.setSearch('b'); }, [FIRST_ROWS]],
    ];
    for (const [what, act, want] of steps) {
      asked.length = 0;
      await act();
      for (let i = 0; i < 5; i++) await Promise.resolve();
      expect(asked, what).toEqual(want);
      expect(q.partial, what).toBe(false);
    }
  });

  it('draws a board’s cards near the view only, keeps whole counts and moves a card to the next column by the keyboard', async () => {
    const board: DbViewRecord = { ...baseView, id: 'vb', type: 'board', group: { prop: 's' } };
    const many = Array.from({ length: 1000 }, (_, i) => ({ id: `c${i}`, title: [{ t: `Card ${i}` }], values: { s: { select: `o${(i % 4) + 1}` } } }));
    const groups = ['o1', 'o2', 'o3', 'o4'].map((key, g) => {
      const rows = many.filter((_, i) => i % 4 === g);
      return { key, label: '', option: props[2].options![g], rows, count: rows.length, hidden: false };
    });
    const answerBoard = () => result({ view: board, db: { props, views: [board], templates: [] }, rows: many, groups, total: 1000 });
    answer = (name) => (name === 'db_query' ? answerBoard() : null);
    const t = show();
    await settle();
    const cols = [...t.querySelectorAll('.db-col')];
    expect(cols.map((c) => c.querySelector('header .muted')?.textContent)).toEqual(['250', '250', '250', '250']);
    const drawn = t.querySelectorAll('.db-card').length;
    expect(drawn).toBeGreaterThan(4 * 8);
    expect(drawn).toBeLessThan(4 * 40);
    // One tab stop: the first card; arrows move it, drawing the card reached.
    const first = cols[0].querySelector('.db-card') as HTMLElement;
    expect([...t.querySelectorAll('.db-card[tabindex="0"]')]).toEqual([first]);
    first.focus();
    first.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    await settle();
    expect((document.activeElement as HTMLElement).dataset.row).toBe('c1');
    const active = document.activeElement as HTMLElement;
    active.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', altKey: true, bubbles: true }));
    await settle();
    const sent = calls.filter((c) => c.name === 'db_op').map((c) => c.args.op);
    expect(sent[0]).toMatchObject({ op: 'setValue', row: 'c1', prop: 's', value: { select: 'o3' } });
    expect(sent[1]).toMatchObject({ op: 'moveRow', row: 'c1', after: 'c998' });
    expect(t.querySelector('[aria-live="polite"]')?.textContent).toBe('Moved to Old');
  });

  // The board's auto-scroll runs on animation frames: the test gives them,
  // at the rate it names, each stamped with its time, so that what a frame
  // moves does not depend on how busy the machine is.
  const frameClock = () => {
    let now = 1000;
    let last = 0;
    const waiting = new Map<number, FrameRequestCallback>();
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => { waiting.set(++last, f); return last; });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => { waiting.delete(id); });
    return async (n: number, hz = 60) => {
      for (let i = 0; i < n; i++) {
        now += 1000 / hz;
        const due = [...waiting.values()];
        waiting.clear();
        for (const f of due) f(now);
        await Promise.resolve();
      }
    };
  };
  // A board of 40 cards in a view 800 pixels high, its frames given by the
  // test; `done` puts the page's measures and frames back.
  const heldBoard = async () => {
    const board: DbViewRecord = { ...baseView, id: 'vb', type: 'board', group: { prop: 's' } };
    const rows = Array.from({ length: 40 }, (_, i) => ({ id: `c${i}`, title: [{ t: `Card ${i}` }], values: { s: { select: 'o1' } } }));
    answer = (name) => (name === 'db_query' ? result({ view: board, db: { props, views: [board], templates: [] }, rows, total: 40,
      groups: [{ key: 'o1', label: '', option: props[2].options![0], rows, count: 40, hidden: false }] }) : null);
    const t = show();
    t.style.overflowY = 'auto';
    await settle();
    const rect = HTMLElement.prototype.getBoundingClientRect;
    HTMLElement.prototype.getBoundingClientRect = function () { return { top: 0, bottom: 800, left: 0, right: 1000, width: 1000, height: 800 } as DOMRect; };
    const frames = frameClock();
    const done = () => { HTMLElement.prototype.getBoundingClientRect = rect; vi.unstubAllGlobals(); };
    return { t, frames, done };
  };
  const drag = (type: string, on: Element, y: number, relatedTarget: Element | null = on) => on.dispatchEvent(Object.assign(new Event(type, { bubbles: true }), { clientY: y, relatedTarget }));

  it('scrolls the page while a card is held near its bottom edge, and stops once the pointer is away from the board or out of the window', async () => {
    const { t, frames, done } = await heldBoard();
    try {
      t.querySelector('.db-card')!.dispatchEvent(new Event('dragstart', { bubbles: true }));
      drag('dragover', t.querySelector('.db-col')!, 795);
      await frames(4);
      const moved = t.scrollTop;
      expect(moved).toBeGreaterThan(0);
      // Over the sidebar (outside the board), away from the edge: the page stops.
      const side = document.body.appendChild(document.createElement('nav'));
      drag('dragover', side, 400);
      await frames(1);
      const stopped = t.scrollTop;
      await frames(4);
      expect(t.scrollTop).toBe(stopped);
      // Back at the edge it goes on; out of the window it stops.
      drag('dragover', t.querySelector('.db-col')!, 795);
      await frames(4);
      expect(t.scrollTop).toBeGreaterThan(stopped);
      drag('dragleave', document.documentElement, 795, null);
      await frames(1);
      const out = t.scrollTop;
      await frames(4);
      expect(t.scrollTop).toBe(out);
    } finally {
      done();
    }
  });

  it('scrolls the page as far in a second at any frame rate, also where the band starts and a frame moves less than a pixel', async () => {
    const { t, frames, done } = await heldBoard();
    try {
      // 753: a pixel a frame at 60 Hz; 790: 19 pixels a frame.
      for (const y of [753, 790]) {
        const second: number[] = [];
        for (const hz of [30, 60, 144, 240]) {
          t.scrollTop = 0;
          t.querySelector('.db-card')!.dispatchEvent(new Event('dragstart', { bubbles: true }));
          drag('dragover', t.querySelector('.db-col')!, y);
          await frames(1, hz);  // the first frame moves as far as one at 60 Hz
          const from = t.scrollTop;
          await frames(hz, hz);
          second.push(t.scrollTop - from);
          t.querySelector('.db-card')!.dispatchEvent(new Event('dragend', { bubbles: true }));
        }
        const perFrame = y === 753 ? 1 : 19;
        for (const d of second) expect(Math.abs(d - 60 * perFrame), `${y}: ${second.join(', ')}`).toBeLessThanOrEqual(1);
      }
    } finally {
      done();
    }
  });

  it('puts a card dropped at a column’s end after the column’s true last card, also while only the first cards have come', async () => {
    const board: DbViewRecord = { ...baseView, id: 'vb', type: 'board', group: { prop: 's' } };
    const many = Array.from({ length: 1000 }, (_, i) => ({ id: `c${i}`, title: [{ t: `Card ${i}` }], values: { s: { select: `o${(i % 4) + 1}` } } }));
    const answerOf = (rows: typeof many) => result({ view: board, db: { props, views: [board], templates: [] }, rows, total: 1000,
      groups: ['o1', 'o2', 'o3', 'o4'].map((key, g) => ({ key, label: '', option: props[2].options![g], rows: rows.filter((_, i) => i % 4 === g), count: 250, hidden: false })) });
    let release: () => void = () => {};
    const rest = new Promise<void>((r) => { release = r; });
    answer = (name, args) => (name !== 'db_query' ? null : args.query.limit === null ? rest.then(() => answerOf(many)) : answerOf(many.slice(0, args.query.limit)));
    const t = show();
    await settle();
    const cols = [...t.querySelectorAll('.db-col')];
    const card = cols[0].querySelector('.db-card[data-row="c4"]') as HTMLElement;
    card.dispatchEvent(new Event('dragstart', { bubbles: true }));
    cols[2].dispatchEvent(new Event('drop', { bubbles: true, cancelable: true }));
    await settle();
    const sent = () => calls.filter((c) => c.name === 'db_op').map((c) => c.args.op);
    expect(sent()).toEqual([expect.objectContaining({ op: 'setValue', row: 'c4', prop: 's', value: { select: 'o3' } })]);
    release();
    await settle();
    expect(sent()[1]).toMatchObject({ op: 'moveRow', row: 'c4', after: 'c998' });
    // With every card here, the same drop needs no waiting.
    cols[1].querySelector('.db-card')!.dispatchEvent(new Event('dragstart', { bubbles: true }));
    cols[3].dispatchEvent(new Event('drop', { bubbles: true, cancelable: true }));
    await settle();
    expect(sent().slice(2)).toEqual([expect.objectContaining({ op: 'setValue', row: 'c1' }), expect.objectContaining({ op: 'moveRow', row: 'c1', after: 'c999' })]);
  });

  it('asks a board for its first cards first too, each time it is opened', async () => {
    const asked: (number | null)[] = [];
    const board = { ...baseView, id: 'vb', type: 'board' as const };
    const ac = (async (_: string, args: any) => { asked.push(args.query.limit); return result({ view: board, total: 500 }); }) as never;
    await new DbQuery('B', ac).refresh();
    await new DbQuery('B', ac).refresh();
    expect(asked).toEqual([FIRST_ROWS, null, FIRST_ROWS, null]);
  });

  it('puts a refused view change back', async () => {
    let fail = true;
    const ac = (async (name: string) => {
      if (name === 'db_op' && fail) throw { code: 'offline', message: 'x' };
      return name === 'db_query' ? null : null;
    }) as never;
    const q = new DbQuery('D', ac);
    q.result = result();
    await q.updateView({ name: 'Renamed' });
    expect(q.result?.view.name).toBe('All');
  });
});

describe('value editor', () => {
  const row = result().rows[0];
  function edit(prop: DbProp, q: { db: string; op: any; setValue: any }) {
    const target = document.createElement('div');
    document.body.appendChild(target);
    let closed = false;
    comp = mount(ValueEditor, { target, props: { prop, row, q, people: [], x: 0, y: 0, width: 200, onclose: () => { closed = true; } } });
    return { target, closed: () => closed };
  }

  it('saves three, a comma and five as 3.5 and stays open on letters', async () => {
    const saved: unknown[] = [];
    const q = { db: 'D', op: async () => null, setValue: async (_r: string, _p: string, v: unknown) => { saved.push(v); return true; } };
    const e = edit(props[1], q);
    await settle();
    const input = e.target.ownerDocument.querySelector('.db-popover input') as HTMLInputElement;
    input.value = 'abc'; input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(saved).toEqual([]);
    expect(e.closed()).toBe(false);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    input.value = '3,5'; input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(saved).toEqual([{ number: 3.5 }]);
    expect(e.closed()).toBe(true);
  });

  it('creates a missing option in the next colour and chooses it', async () => {
    const ops: any[] = [];
    const saved: unknown[] = [];
    const q = { db: 'D', op: async (op: any) => { ops.push(op); return 'o5'; }, setValue: async (_r: string, _p: string, v: unknown) => { saved.push(v); return true; } };
    edit(props[2], q);
    await settle();
    const input = document.querySelector('.db-popover input') as HTMLInputElement;
    input.value = 'Review'; input.dispatchEvent(new Event('input'));
    await settle();
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(ops).toEqual([{ op: 'setOption', db: 'D', prop: 's', option: { id: '', name: 'Review', color: 'green', k: '' } }]);
    expect(saved).toEqual([{ select: 'o5' }]);
  });

  it('shows that a relation’s database has no rows', async () => {
    answer = (name) => (name === 'db_query' ? { ...result(), rows: [] } : null);
    edit({ id: 'rel', name: 'Links', type: 'relation', k: 'a5', cfg: { db: 'D2' } }, { db: 'D', op: async () => null, setValue: async () => true });
    // The search waits 80 ms after the last change; a loaded machine may take longer.
    for (let i = 0; i < 100 && !document.querySelector('.db-popover')?.textContent?.includes('No results'); i++) {
      await new Promise((r) => setTimeout(r, 50));
      await settle();
    }
    expect(document.querySelector('.db-popover')?.textContent).toContain('No results');
    expect(calls.find((c) => c.name === 'db_query')!.args.query).toEqual({ db: 'D2', search: '', limit: 50 });
  });
});

describe('property editor', () => {
  it('stays open on the settings of a type that needs them, and closes at once on the others', async () => {
    answer = (name) => (name === 'databases' ? [{ id: 'D2', title: 'Authors' }] : null);
    for (const [type, open] of [['relation', true], ['formula', true], ['number', false]] as const) {
      const ops: any[] = [];
      let closed = false;
      const target = document.createElement('div');
      document.body.appendChild(target);
      comp = mount(PropertyEditor, { target, props: {
        prop: { id: 'h', name: 'Hidden', type: 'text', k: 'a4' }, props, x: 0, y: 0, onclose: () => { closed = true; },
        q: { db: 'D', op: async (op: any) => { ops.push(op); return null; } } as any,
      } });
      await settle();
      (document.querySelector('.db-popover .db-item') as HTMLButtonElement).click();
      overlay.menu!.items.find((i) => i.label === { relation: 'Relation', formula: 'Formula', number: 'Number' }[type])!.run!();
      await settle();
      expect(ops).toEqual([{ op: 'changeType', db: 'D', prop: 'h', type, cfg: {} }]);
      expect(closed).toBe(!open);
      if (type === 'relation') {
        // The target is asked for where the property is made.
        const choice = [...document.querySelectorAll('.db-popover .db-item')].find((b) => b.textContent?.includes('Authors')) as HTMLButtonElement;
        choice.click();
        await settle();
        expect(ops[1]).toEqual({ op: 'updateProp', db: 'D', prop: 'h', name: 'Hidden', cfg: { db: 'D2' } });
      }
      unmount(comp);
      comp = null;
      document.body.innerHTML = '';
    }
  });
});
