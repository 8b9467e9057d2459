import { describe, expect, it } from 'vitest';
import { EditorActions, type ActionDeps } from './actions.svelte';
import { PageStore } from './store.svelte';
import type { Block, ViewRecord } from './model';

/** A store over a fake back end that answers every batch at once and records it. */
function setup(blocks: Block[], roots = blocks.filter((b) => !b.id.includes('.')).map((b) => b.id), title = 'T') {
  const sent: any[][] = [];
  const other: { name: string; args: any }[] = [];
  const v: ViewRecord = { id: 'P', title: title ? [{ t: title }] : [], roots, blocks: Object.fromEntries(blocks.map((b) => [b.id, b])) };
  let n = 0;
  const call = (async (name: string, args: any) => {
    if (name === 'page_edit') {
      sent.push(args.ops);
      const results = args.ops.map((o: any) =>
        o.op === 'split' ? `S${++n}` : o.op === 'new' ? (o.specs ?? [o.spec]).map(() => `N${++n}`)
          : o.op === 'merge' ? { r: { b: 'prev' }, at: 2 } : null);
      // New blocks come back in a whole-page answer, as the back end does.
      const made = results.flatMap((r: unknown) => (typeof r === 'string' ? [r] : Array.isArray(r) ? r : []));
      if (!made.length) return { results, block: {} };
      const cur = store.view!;
      const page = { ...cur, roots: [...cur.roots, ...made], blocks: { ...cur.blocks } };
      for (const id of made) page.blocks[id] = { id, t: 'p', text: [] };
      return { results, page };
    }
    other.push({ name, args });
    if (name === 'paste_blocks') return [{ t: 'h1', text: [{ t: 'x' }] }];
    return null;
  }) as ActionDeps['call'];
  const store = new PageStore({
    call, now: () => 0, mono: () => performance.now(), setTimer: (f, ms) => setTimeout(f, ms),
    clearTimer: (t) => clearTimeout(t as any), onError: (e) => { throw e; }, log: null,
    signedIn: () => false, hasFocus: () => true, someone: () => 'Someone',
  });
  store.page.id = 'P';
  store.applyView(v);
  const deps: ActionDeps = {
    call, onError: () => {}, warn: () => {}, caretRect: () => null, prompt: async () => null,
    openPage: () => {}, openLink: () => {}, refreshSidebar: () => {}, log: null,
  };
  const act = new EditorActions(store, deps);
  const ops = async () => { await store.flushNow(); return sent.flat().map((o) => ({ ...o })); };
  const type = async (key: string, text: string) => {
    for (const ch of text) {
      const f = store.page.focus;
      const at = f && f.b === key ? f.at : 0;
      await act.typeText(key, at, at, ch);
    }
  };
  return { store, act, sent, other, ops, type };
}

const p = (id: string, text = '', extra: Partial<Block> = {}): Block => ({ id, t: 'p', text: text ? [{ t: text }] : [], ...extra });

describe('typing shortcuts', () => {
  it.each([
    ['1) ', 'ol', []],
    ['12. ', 'ol', [{ op: 'attr', b: 'a', k: 'start', v: 12 }]],
    ['[x] ', 'todo', [{ op: 'attr', b: 'a', k: 'checked', v: true }]],
    ['```', 'code', []],
  ])('%j turns a paragraph into %s', async (typed, t, attrs) => {
    const h = setup([p('a')]);
    await h.type('a', typed);
    const ops = await h.ops();
    expect(ops.filter((o) => o.op === 'del')).toEqual([{ op: 'del', r: { b: 'a' }, from: 0, to: typed.length }]);
    const struct = ops.filter((o) => o.op === 'type' || o.op === 'attr');
    expect(struct).toEqual([{ op: 'type', b: 'a', t }, ...attrs]);
    expect(h.store.page.focus).toMatchObject({ b: 'a', at: 0 });
  });

  it.each([['- ', 'ul'], ['```', 'code']])('typing queued while %j turns the block continues after the caret', async (typed, t) => {
    const h = setup([p('a')]);
    await h.type('a', typed.slice(0, -1));
    const shortcut = h.act.typeText('a', typed.length - 1, typed.length - 1, typed.slice(-1));
    expect(h.act.mustQueue('a')).toBe(true);
    for (const ch of 'kale') h.act.input({ k: 'text', text: ch });
    await shortcut;
    await new Promise((r) => setTimeout(r, 0));
    expect((await h.ops()).find((o) => o.op === 'type')).toEqual({ op: 'type', b: 'a', t });
    expect(h.store.blk('a')?.text).toEqual([{ t: 'kale' }]);
    expect(h.store.page.focus).toMatchObject({ b: 'a', at: 4 });
  });

  it('reads a language after three backticks', async () => {
    const h = setup([p('a', '```js')]);
    h.store.setFocus('a', 5);
    await h.type('a', ' ');
    expect((await h.ops()).slice(2)).toEqual([{ op: 'type', b: 'a', t: 'code' }, { op: 'attr', b: 'a', k: 'lang', v: 'js' }]);
  });

  it('leaves five digits and a full stop as text', async () => {
    const h = setup([p('a')]);
    await h.type('a', '12345. ');
    expect((await h.ops()).every((o) => o.op === 'ins')).toBe(true);
    expect(h.store.blk('a')?.text).toEqual([{ t: '12345. ' }]);
  });

  it('makes a word between double asterisks bold, and what follows plain', async () => {
    const h = setup([p('a')]);
    await h.type('a', '**word**x');
    expect(h.store.blk('a')?.text).toEqual([{ t: 'word', m: { bold: true } }, { t: 'x' }]);
    const ops = await h.ops();
    const last = ops.slice(-8);
    expect(last[0]).toMatchObject({ op: 'mark', k: 'bold', v: null, from: 4, to: 5 });
  });

  it('"$$ " puts a new equation in the emptied paragraph\'s place, or below what is left of it, and opens its editor', async () => {
    for (const [after, replaced] of [['', true], ['rest', false]] as const) {
      const h = setup([p('a', after)]);
      h.store.setFocus('a', 0);
      await h.type('a', '$$ ');
      const ops = await h.ops();
      expect(ops.find((o) => o.op === 'new')).toEqual({ op: 'new', specs: [{ t: 'equation', a: { tex: '' } }], parent: null, after: 'a' });
      expect(ops.some((o) => o.op === 'delete' && JSON.stringify(o.ids) === '["a"]')).toBe(replaced);
      expect(ops.some((o) => o.op === 'type')).toBe(false);
      expect(h.act.editEquation?.id).toMatch(/^N/);
    }
  });

  it('opens the block menu after a space but not inside a word, and closes it on a long query', async () => {
    const h = setup([p('a', 'and')]);
    h.store.setFocus('a', 3);
    await h.type('a', '/');
    expect(h.act.menu.kind).toBe('');
    await h.type('a', ' /');
    expect(h.act.menu).toMatchObject({ kind: 'slash', at: 5, query: '' });
    await h.type('a', 'he');
    expect(h.act.menu.query).toBe('he');
    await h.type('a', 'x'.repeat(39));
    expect(h.act.menu.kind).toBe('');
  });

  it('keeps the query typed, and a choice made, before the menu is first placed', async () => {
    const frame = () => new Promise((r) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(r) : setTimeout(r, 20)));
    const h = setup([p('a')]);
    await h.type('a', '/table');
    await frame();
    expect(h.act.menu).toMatchObject({ kind: 'slash', query: 'table' });
    await h.type('a', ' /');
    h.act.menu.closeMenu();
    await frame();
    expect(h.act.menu.kind).toBe('');
  });

  it('"[[" opens the link menu at the first bracket; the trigger is eaten on choosing', async () => {
    const h = setup([p('a')]);
    await h.type('a', '[[ab');
    expect(h.act.menu).toMatchObject({ kind: 'link', at: 0, query: 'ab' });
    expect(h.act.menu.eatTrigger()).toBe(0);
    expect(h.store.blk('a')?.text).toEqual([]);
  });
});

describe('Enter and Backspace', () => {
  it.each([
    ['a nested bullet', 'ul', 'ul'],
    ['a paragraph inside a toggle', 'toggle', 'p'],
    ['a paragraph inside a bullet', 'ul', 'p'],
  ])('Enter in an empty line of %s outdents it', async (_, parent, t) => {
    const h = setup([{ id: 'l', t: parent, text: [{ t: 'x' }], k: ['l.1'] }, { id: 'l.1', t, text: [] }], ['l']);
    h.store.toggles.l = true;
    await h.act.enter('l.1', 0, 0);
    expect(await h.ops()).toEqual([{ op: 'outdent', b: 'l.1' }]);
    expect(h.store.page.focus).toMatchObject({ b: 'l.1', at: 0 });
  });

  it('Enter in an empty top-level bullet makes it a paragraph; in an empty paragraph it splits', async () => {
    const top = setup([{ id: 'u', t: 'ul', text: [] }]);
    await top.act.enter('u', 0, 0);
    expect(await top.ops()).toEqual([{ op: 'type', b: 'u', t: 'p' }]);
    const para = setup([p('a')]);
    await para.act.enter('a', 0, 0);
    expect(await para.ops()).toEqual([{ op: 'split', b: 'a', at: 0 }]);
  });

  it('Enter in the title moves the rest into a new first paragraph', async () => {
    const h = setup([p('a', 'x')], ['a'], 'Hello world');
    await h.act.enter('title', 5, 5);
    const ops = await h.ops();
    expect(ops).toEqual([
      { op: 'del', r: { t: 'title' }, from: 5, to: 11 },
      { op: 'new', spec: { t: 'p', text: [{ t: ' world' }] }, parent: null, after: null },
    ]);
    expect(h.store.page.focus).toMatchObject({ b: 'N1', at: 0 });
  });

  it('sends typing before a split, in two calls, and typing during the split lands in the new block', async () => {
    const h = setup([p('a', 'ab')]);
    h.store.setFocus('a', 2);
    await h.type('a', 'c');
    const enter = h.act.enter('a', 3, 3);
    expect(h.act.mustQueue('a')).toBe(true);
    h.act.input({ k: 'text', text: 'x' });
    h.act.input({ k: 'text', text: 'y' });
    await enter;
    await new Promise((r) => setTimeout(r, 0));
    await h.store.flushNow();
    expect(h.sent.map((b) => b.map((o: any) => o.op))).toEqual([['ins'], ['split'], ['ins', 'ins']]);
    expect(h.sent[2].map((o: any) => [o.r.b, o.at, o.text])).toEqual([['S1', 0, 'x'], ['S1', 1, 'y']]);
  });

  it.each([
    ['the Enter the text took', { k: 'enter' }],
    ['the Enter the open menu took', { k: 'menu', key: 'Enter', shift: false }],
  ] as const)('"/table" typed during a split, then %s, picks the item the whole query names', async (_, enterKey) => {
    const h = setup([p('a', 'ab')]);
    const took: [string, string][] = [];
    h.act.menu.onKey = (key) => { took.push([key, h.act.menu.query]); h.act.menu.closeMenu(); return true; };
    const enter = h.act.enter('a', 2, 2);
    for (const ch of '/table') h.act.input({ k: 'text', text: ch });
    h.act.input(enterKey);
    await enter;
    await new Promise((r) => setTimeout(r, 0));
    expect(took).toEqual([['Enter', 'table']]);
    expect((await h.ops()).filter((o) => o.op === 'split')).toHaveLength(1);
  });

  it('a queued menu key whose menu closed meanwhile acts on the text: Enter splits, Escape is dropped', async () => {
    const h = setup([p('a', 'ab')]);
    const enter = h.act.enter('a', 2, 2);
    for (const item of [{ k: 'text', text: 'x' }, { k: 'menu', key: 'Escape', shift: false }, { k: 'menu', key: 'Enter', shift: false }] as const) h.act.input(item);
    await enter;
    await new Promise((r) => setTimeout(r, 0));
    expect((await h.ops()).filter((o) => o.op === 'split').map((o) => [o.b, o.at])).toEqual([['a', 2], ['S1', 1]]);
  });

  it('Backspace at the start of a heading makes it a paragraph; a second one merges it', async () => {
    const h = setup([p('prev', 'ab'), { id: 'h', t: 'h2', text: [{ t: 'cd' }] }]);
    await h.act.backspaceStart('h');
    expect(await h.ops()).toEqual([{ op: 'type', b: 'h', t: 'p' }]);
    h.store.blockStore.set('h', { id: 'h', t: 'p', text: [{ t: 'cd' }] });
    await h.act.backspaceStart('h');
    expect(h.sent[1]).toEqual([{ op: 'merge', b: 'h' }]);
    expect(h.store.page.focus).toMatchObject({ b: 'prev', at: 2 });
  });

  it('Backspace at the start of a paragraph after a picture selects the picture and deletes nothing', async () => {
    const h = setup([{ id: 'img', t: 'image', text: [], a: { att: 'x' } }, p('a', 'text')]);
    await h.act.backspaceStart('a');
    expect(await h.ops()).toEqual([]);
    expect(h.store.page.selected).toEqual(['img']);
  });

  it('moving the first sibling up does nothing; moving a run down anchors after the next sibling', async () => {
    const h = setup([p('a'), p('b'), p('c'), p('d')]);
    await h.act.moveBy(['a'], -1);
    expect(await h.ops()).toEqual([]);
    await h.act.moveBy(['a', 'b'], 1);
    expect(await h.ops()).toEqual([
      { op: 'move', b: 'a', parent: null, after: 'c' },
      { op: 'move', b: 'b', parent: null, after: 'a' },
    ]);
  });
});

describe('paste', () => {
  const data = (text: string, html: string | null = null) => ({ files: [], blocks: null, text, html });

  it('links a selected word with a pasted address; without a selection types it', async () => {
    const h = setup([p('a', 'see here')]);
    await h.act.pasteInto('a', 4, 8, data(' https://example.org/x '));
    expect(h.store.blk('a')?.text).toEqual([{ t: 'see ' }, { t: 'here', m: { link: 'https://example.org/x' } }]);
    const g = setup([p('a', '')]);
    await g.act.pasteInto('a', 0, 0, data('https://example.org'));
    expect(g.store.blk('a')?.text).toEqual([{ t: 'https://example.org' }]);
  });

  it('joins pasted lines into one line in the title', async () => {
    const h = setup([], [], '');
    await h.act.pasteInto('title', 0, 0, data('one\n  two\r\nthree'));
    expect(h.store.view?.title).toEqual([{ t: 'one two three' }]);
  });

  it('converts several lines into blocks, replacing an empty paragraph', async () => {
    const h = setup([p('a')]);
    await h.act.pasteInto('a', 0, 0, data('# x\ny', '<p>x</p>'));
    expect(h.other).toEqual([{ name: 'paste_blocks', args: { html: '<p>x</p>', text: '# x\ny' } }]);
    expect(await h.ops()).toEqual([
      { op: 'new', specs: [{ t: 'h1', text: [{ t: 'x' }] }], parent: null, after: 'a' },
      { op: 'delete', ids: ['a'] },
    ]);
  });
});

describe('leaving a block without text', () => {
  const eq = { id: 'eq', t: 'equation', a: { tex: 'x' } };
  it.each([
    ['the next field', [p('a', 'ab'), eq, p('b', 'cd')], true, [], { b: 'b', at: 0 }],
    ['a new paragraph when finishing the last block', [p('a', 'ab'), eq], true, [{ op: 'new', specs: [{ t: 'p' }], parent: null, after: 'eq' }], { b: 'N1', at: 0 }],
    ['the end of the field before, on Escape from the last block', [p('a', 'ab'), eq], false, [], { b: 'a', at: 2 }],
  ])('puts the caret in %s', async (_, blocks, make, sent, focus) => {
    const h = setup(blocks);
    await h.act.caretAfter('eq', make);
    expect(await h.ops()).toEqual(sent);
    expect(h.store.page.focus).toMatchObject(focus);
  });
});
