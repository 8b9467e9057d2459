import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listKept, PageStore, type StoreDeps } from './store.svelte';
import { parentOf, type Block, type EditAnswer, type ViewRecord } from './model';
import { errKey } from '../lib/errors';

function view(text = 'hi'): ViewRecord {
  return {
    id: 'P', title: [{ t: 'T' }], roots: ['a', 'b'],
    blocks: { a: { id: 'a', t: 'p', text: [{ t: text }] }, b: { id: 'b', t: 'p', text: [] } },
    canUndo: false, canRedo: false,
  };
}

interface Call { name: string; args: any; resolve: (v: unknown) => void; reject: (e: unknown) => void }

function memoryStorage() {
  const m = new Map<string, string>();
  return { map: m, getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

function harness(opts: { focused?: boolean; storage?: ReturnType<typeof memoryStorage> } = {}) {
  const calls: Call[] = [];
  const errors: unknown[] = [];
  const deps: StoreDeps = {
    call: ((name: string, args: unknown) => new Promise<unknown>((resolve, reject) => calls.push({ name, args, resolve, reject }))) as StoreDeps['call'],
    now: () => Date.now(),
    mono: () => performance.now(),
    setTimer: (f, ms) => setTimeout(f, ms),
    clearTimer: (t) => clearTimeout(t as any),
    onError: (e) => errors.push(e),
    log: null,
    signedIn: () => true,
    hasFocus: () => opts.focused ?? true,
    someone: () => 'Someone',
    storage: opts.storage ?? null,
  };
  const store = new PageStore(deps);
  const edits = () => calls.filter((c) => c.name === 'page_edit');
  return { store, calls, errors, edits };
}

const tick = async () => { for (let i = 0; i < 10; i++) await Promise.resolve(); };

async function opened(h: ReturnType<typeof harness>, v = view()) {
  const p = h.store.load('P');
  await tick();
  h.calls.find((c) => c.name === 'page_open')!.resolve(v);
  await tick();
  for (const c of h.calls.filter((c) => c.name === 'summary')) c.resolve({ page: { updatedAt: 5 } });
  await p;
  h.calls.length = 0;
}

const ins = (b: string, at: number, text: string) => ({ op: 'ins' as const, r: { b }, at, text });

describe('page store: batching and the serial chain', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends a typed word as one call 400 ms after the last key, ops in order', async () => {
    const h = harness();
    await opened(h);
    const word = 'hello';
    for (let i = 0; i < word.length; i++) {
      h.store.textOp(ins('b', i, word[i]));
      vi.advanceTimersByTime(300);
    }
    expect(h.edits()).toHaveLength(0);
    expect(h.store.blockStore.get('b')?.text).toEqual([{ t: 'hello' }]);
    vi.advanceTimersByTime(100);
    await tick();
    expect(h.edits()).toHaveLength(1);
    expect(h.edits()[0].args).toEqual({ id: 'P', ops: [...word].map((c, i) => ins('b', i, c)) });
  });

  it('queues eight mark operations after typing with explicit marks, without the marks member', async () => {
    const h = harness();
    await opened(h);
    h.store.textOp({ ...ins('b', 0, 'x'), marks: { bold: true } });
    void h.store.flushNow();
    await tick();
    const ops = h.edits()[0].args.ops;
    expect(ops[0]).toEqual(ins('b', 0, 'x'));
    expect(ops.slice(1).map((o: any) => [o.k, o.v, o.from, o.to])).toEqual([
      ['bold', true, 0, 1], ['italic', null, 0, 1], ['underline', null, 0, 1], ['strike', null, 0, 1],
      ['code', null, 0, 1], ['link', null, 0, 1], ['color', null, 0, 1], ['bg', null, 0, 1],
    ]);
  });

  it('sends queued typing before a structural call, one call at a time', async () => {
    const h = harness();
    await opened(h);
    h.store.textOp(ins('a', 2, '!'));
    h.store.textOp({ op: 'toggleMark', r: { b: 'a' }, from: 0, to: 3, k: 'bold' });
    const split = h.store.structOp([{ op: 'split', b: 'a', at: 3 }]);
    await tick();
    expect(h.edits()).toHaveLength(1); // the second waits for the first answer
    expect(h.edits()[0].args.ops.map((o: any) => o.op)).toEqual(['ins', 'toggleMark']);
    h.edits()[0].resolve({ results: [null, null], block: {} });
    await tick();
    expect(h.edits()).toHaveLength(2);
    expect(h.edits()[1].args.ops).toEqual([{ op: 'split', b: 'a', at: 3 }]);
    h.edits()[1].resolve({ results: ['n'], page: view('hi!') });
    expect((await split)?.results).toEqual(['n']);
  });

  it.each(['changed blocks', 'whole page', 'what changed'])('keeps newer typing when an answer to an older batch arrives (%s)', async (kind) => {
    const h = harness();
    await opened(h);
    h.store.textOp(ins('a', 2, 'X'));
    void h.store.flushNow();
    await tick();
    h.store.textOp(ins('a', 3, 'Y')); // typed while the first batch is on its way
    h.store.textOp({ op: 'ins', r: { t: 'title' }, at: 1, text: 'z' });
    const a = { id: 'a', t: 'p', text: [{ t: 'hiX' }] };
    const b = { id: 'b', t: 'h1', text: [] };
    const v = { ...view('hiX'), title: [{ t: 'T' }] };
    v.blocks.b = b;
    h.edits()[0].resolve(kind === 'whole page'
      ? { results: [null], page: v }
      : kind === 'what changed'
        ? { results: [null], block: { a, b }, gone: [], rootSplice: { at: 2, del: 0, ins: [] }, fields: { title: [{ t: 'T' }], canUndo: true } }
        : { results: [null], block: { a, b }, title: [{ t: 'T' }], canUndo: true });
    await tick();
    expect(h.store.blockStore.get('a')?.text).toEqual([{ t: 'hiXY' }]);
    expect(h.store.view?.title).toEqual([{ t: 'Tz' }]);
    expect(h.store.blockStore.get('b')?.t).toBe('h1');
    // Once the newer batch is answered, its answer is taken.
    void h.store.flushNow();
    await tick();
    h.edits()[1].resolve({ results: [null, null], block: { a: { id: 'a', t: 'p', text: [{ t: 'hiXY!' }] } } });
    await tick();
    expect(h.store.blockStore.get('a')?.text).toEqual([{ t: 'hiXY!' }]);
  });

  it('drops read_only failures silently, shows others and reloads', async () => {
    const h = harness();
    await opened(h);
    const first = h.store.structOp([{ op: 'delete', ids: ['a'] }]);
    await tick();
    h.edits()[0].reject({ code: 'error', message: 'read_only' });
    expect(await first).toBeNull();
    await tick();
    expect(h.errors).toHaveLength(0);
    expect(h.calls.some((c) => c.name === 'page_get')).toBe(false);
    const second = h.store.structOp([{ op: 'delete', ids: ['a'] }]);
    await tick();
    h.edits()[1].reject({ code: 'error', message: 'no existe a' });
    expect(await second).toBeNull();
    await tick();
    expect(h.errors).toHaveLength(1);
    expect(h.calls.some((c) => c.name === 'page_get')).toBe(true);
  });

  it('shows a batch the back end stopped at a block no longer on the page, and takes the page it answered', async () => {
    const h = harness();
    await opened(h);
    // Typing into b, which another device deleted meanwhile.
    h.store.textOp(ins('a', 2, '!'));
    h.store.textOp(ins('b', 0, 'xy'));
    const sent = h.store.flushNow();
    await tick();
    const gone: ViewRecord = { ...view('hi!'), roots: ['a'], blocks: { a: { id: 'a', t: 'p', text: [{ t: 'hi!' }] } } };
    h.edits()[0].resolve({ error: 'no existe b', errorCode: 'block_gone', results: [null], page: gone });
    await expect(sent).rejects.toMatchObject({ code: 'block_gone' });
    expect(h.errors).toEqual([{ code: 'block_gone', message: 'no existe b' }]);
    expect(errKey(h.errors[0])).toBe('err_block_gone');
    expect(h.store.view?.roots).toEqual(['a']);
    expect(h.store.blockStore.has('b')).toBe(false);
    expect(h.store.blockStore.get('a')?.text).toEqual([{ t: 'hi!' }]);
    // The page goes on taking edits.
    h.store.textOp(ins('a', 3, '?'));
    void h.store.flushNow();
    await tick();
    expect(h.edits()[1].args.ops).toEqual([ins('a', 3, '?')]);
  });

  it('does not apply an answer that arrives after another page was opened', async () => {
    const h = harness();
    await opened(h);
    h.store.textOp(ins('a', 0, 'q'));
    void h.store.flushNow();
    await tick();
    const edit = h.edits()[0];
    expect(edit.args.id).toBe('P');
    const p2 = h.store.load('Q');
    await tick();
    edit.resolve({ results: [null], page: view('stale') });
    await tick();
    const close = h.calls.find((c) => c.name === 'page_close');
    expect(close?.args).toEqual({ id: 'P' });
    close!.resolve(null);
    h.calls.find((c) => c.name === 'page_open')!.resolve({ ...view('fresh'), id: 'Q' });
    await tick();
    for (const c of h.calls.filter((c) => c.name === 'summary')) c.resolve({});
    await p2;
    expect(h.store.page.id).toBe('Q');
    expect(h.store.blockStore.get('a')?.text).toEqual([{ t: 'fresh' }]);
  });

  it('keeps the caret after the same character across a reload with a remote change before it', async () => {
    const h = harness();
    await opened(h, view('world'));
    h.store.setFocus('a', 3);
    h.store.page.focus!.applied = true;
    const r = h.store.reload();
    await tick();
    h.calls.find((c) => c.name === 'page_get')!.resolve(view('hello world'));
    await r;
    expect(h.store.page.focus).toMatchObject({ b: 'a', at: 9, applied: false });
  });
});

describe('page store: answers of what changed', () => {
  // A small seeded generator, so that a failing case can be run again.
  function rng(seed: number) {
    return (n: number) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  }
  // A random page of up to 12 blocks in a tree at most two deep.
  function randomView(pick: (n: number) => number, pool: string[]): ViewRecord {
    const ids = pool.filter(() => pick(3) > 0);
    const blocks: Record<string, any> = {};
    const roots: string[] = [];
    for (const id of ids) {
      blocks[id] = { id, t: pick(4) === 0 ? 'toggle' : 'p', text: [{ t: `${id}${pick(3)}` }] };
      const parents = roots.filter((r) => blocks[r].t === 'toggle');
      if (parents.length && pick(2)) (blocks[parents[pick(parents.length)]].k ??= []).push(id);
      else roots.splice(pick(roots.length + 1), 0, id);
    }
    return { id: 'P', title: [{ t: `T${pick(2)}` }], roots, blocks, canUndo: pick(2) === 1, canRedo: false, icon: pick(2) ? { emoji: 'x' } : null };
  }
  // What the back end answers for a change from `a` to `b`.
  function answerOf(a: ViewRecord, b: ViewRecord) {
    let head = 0;
    while (head < a.roots.length && head < b.roots.length && a.roots[head] === b.roots[head]) head++;
    let tail = 0;
    while (tail < a.roots.length - head && tail < b.roots.length - head && a.roots[a.roots.length - 1 - tail] === b.roots[b.roots.length - 1 - tail]) tail++;
    const block = Object.fromEntries(Object.values(b.blocks).filter((x) => JSON.stringify(x) !== JSON.stringify(a.blocks[x.id])).map((x) => [x.id, x]));
    const { roots: _r, blocks: _b, ...fields } = b;
    return {
      results: [null], block, gone: Object.keys(a.blocks).filter((id) => !(id in b.blocks)), fields,
      ...(JSON.stringify(a.roots) === JSON.stringify(b.roots) ? {} : { rootSplice: { at: head, del: a.roots.length - head - tail, ins: b.roots.slice(head, b.roots.length - tail) } }),
    };
  }

  it('merges the changed blocks, the blocks gone, the splice and the fields into the page it had', async () => {
    const pick = rng(55);
    const pool = 'abcdefghijkl'.split('');
    for (let round = 0; round < 60; round++) {
      const h = harness();
      let shown = randomView(pick, pool);
      await opened(h, structuredClone(shown));
      for (let step = 0; step < 5; step++) {
        const next = randomView(pick, pool);
        const before = h.store.view;
        const done = h.store.structOp([{ op: 'move', b: 'a' }]);
        await tick();
        h.edits().at(-1)!.resolve(structuredClone(answerOf(shown, next)));
        await done;
        const v = h.store.view!;
        expect(v).not.toBe(before);
        expect(v.roots).toEqual(next.roots);
        expect(v.blocks).toEqual(next.blocks);
        expect([v.title, v.icon, v.canUndo]).toEqual([next.title, next.icon, next.canUndo]);
        expect(Object.fromEntries(h.store.blockStore)).toEqual(next.blocks);
        // What is worked out per view follows the new structure.
        for (const b of Object.values(next.blocks)) for (const k of b.k ?? []) expect(parentOf(v, k)).toBe(b.id);
        for (const r of next.roots) expect(parentOf(v, r)).toBeNull();
        shown = next;
      }
    }
  });

  it('reads the page again when a splice does not fit the list it has', async () => {
    const h = harness();
    await opened(h);
    const done = h.store.structOp([{ op: 'split', b: 'a', at: 1 }]);
    await tick();
    h.edits()[0].resolve({ results: ['n'], block: {}, gone: [], rootSplice: { at: 2, del: 1, ins: ['n'] }, fields: {} });
    await done;
    await tick();
    expect(h.calls.some((c) => c.name === 'page_get')).toBe(true);
    expect(h.store.view?.roots).toEqual(['a', 'b']);
  });

  // An answer told from the record this view has is merged; one told from
  // another (a second view of the page was answered in between) is merged
  // and the page read again.
  it.each([
    ['the record it has', 7, false],
    ['another record', 5, true],
  ])('an answer told from %s', async (_name, base, reads) => {
    const h = harness();
    await opened(h, { ...view(), changesGen: 7 });
    const done = h.store.structOp([{ op: 'split', b: 'a', at: 1 }]);
    await tick();
    h.edits()[0].resolve({ results: ['n'], block: {}, gone: [], rootSplice: { at: 1, del: 0, ins: ['n'] }, changesBase: base, fields: { changesGen: 8 } });
    await done;
    await tick();
    expect(h.calls.some((c) => c.name === 'page_get')).toBe(reads);
    expect(h.store.view?.changesGen).toBe(8);
  });
});

describe('page store: changes from other devices', () => {
  const base = () => ({ ...view('hello world'), changesGen: 7 });
  const answered = (blocks: Record<string, Block>, more: Partial<EditAnswer> = {}): EditAnswer =>
    ({ block: blocks, gone: [], changesBase: 7, fields: { changesGen: 8 }, ...more });
  const text = (id: string, t: string): Block => ({ id, t: 'p', text: [{ t }] });

  type Caret = { at: number; to?: number };
  // The page open with the caret (or selection) in block "a" of "hello
  // world", then `answer` to the question of what changed.
  async function applied(answer: EditAnswer | null, caret: Caret) {
    const h = harness();
    await opened(h, base());
    h.store.setFocus('a', caret.at, caret.to);
    h.store.page.focus!.applied = true;
    const done = h.store.applyRemote();
    await tick();
    h.calls.find((c) => c.name === 'page_changes')!.resolve(answer);
    await done;
    await tick();
    return h;
  }

  // Each case is one answer of what changed, applied without reading the page again.
  const cases: [string, Caret, EditAnswer, Caret][] = [
    ['text inserted before the caret', { at: 8 }, answered({ a: text('a', 'hello big world') }), { at: 12 }],
    ['a selection after inserted text', { at: 6, to: 11 }, answered({ a: text('a', 'hi, hello world') }), { at: 10, to: 15 }],
    ['text removed before the caret', { at: 6 }, answered({ a: text('a', 'hell world') }), { at: 5 }],
    ['text after the caret', { at: 5 }, answered({ a: text('a', 'hello world!') }), { at: 5 }],
    ['another block changed', { at: 6 }, answered({ b: text('b', 'other') }), { at: 6 }],
    ['a block inserted before the caret\'s', { at: 6 },
      answered({ n: text('n', 'new') }, { rootSplice: { at: 0, del: 0, ins: ['n'] } }), { at: 6 }],
  ];
  it.each(cases)('%s: the caret stays after the same characters', async (_name, caret, answer, want) => {
    const h = await applied(answer, caret);
    expect(h.calls.map((c) => c.name)).toEqual(['page_changes']);
    expect(h.store.page.focus).toMatchObject({ b: 'a', at: want.at });
    expect(h.store.page.focus?.to).toBe(want.to);
    expect(h.store.view?.changesGen).toBe(8);
    for (const [id, b] of Object.entries(answer.block ?? {})) expect(h.store.blockStore.get(id)).toEqual(b);
    if (answer.rootSplice) expect(h.store.view?.roots).toEqual(['n', 'a', 'b']);
  });

  it('applies blocks removed and moved, and sends queued typing first', async () => {
    const h = harness();
    await opened(h, base());
    h.store.textOp(ins('b', 0, 'x'));
    const done = h.store.applyRemote();
    await tick();
    expect(h.calls.map((c) => c.name)).toEqual(['page_edit']);
    h.edits()[0].resolve({ results: [null], block: { b: text('b', 'x') }, changesBase: 7, changesGen: 7 });
    await tick();
    h.calls.find((c) => c.name === 'page_changes')!.resolve(answered({}, { gone: ['a'], rootSplice: { at: 0, del: 2, ins: ['b'] } }));
    await done;
    expect(h.store.view?.roots).toEqual(['b']);
    expect(h.store.blockStore.has('a')).toBe(false);
    expect(h.store.blockStore.get('b')?.text).toEqual([{ t: 'x' }]);
    expect(h.calls.some((c) => c.name === 'page_get')).toBe(false);
  });

  // The whole page when the back end keeps no record of its changes; a read
  // of the page when it names another record than this view's or has the
  // page no longer open.
  it.each([
    ['the whole page', { page: { ...view('hello big world'), changesGen: 9 } }, false],
    ['another record', answered({ a: text('a', 'hello big world') }, { changesBase: 5 }), true],
    ['no answer', null, true],
  ])('answered %s', async (_name, answer, reads) => {
    const h = await applied(answer, { at: 8 });
    const get = h.calls.find((c) => c.name === 'page_get');
    expect(!!get).toBe(reads);
    get?.resolve({ ...view('hello big world'), changesGen: 9 });
    await tick();
    expect(h.store.blockStore.get('a')?.text).toEqual([{ t: 'hello big world' }]);
    expect(h.store.page.focus).toMatchObject({ b: 'a', at: 12 });
    expect(h.store.view?.changesGen).toBe(9);
  });

  // A question that fails must not leave the open page behind the back end.
  it('reads the page when the question of what changed fails', async () => {
    const h = harness();
    await opened(h, base());
    const done = h.store.applyRemote();
    await tick();
    h.calls.find((c) => c.name === 'page_changes')!.reject({ code: 'error', message: 'x' });
    await done;
    await tick();
    const get = h.calls.find((c) => c.name === 'page_get');
    expect(get).toBeTruthy();
    get!.resolve({ ...view('hello big world'), changesGen: 9 });
    await tick();
    expect(h.store.blockStore.get('a')?.text).toEqual([{ t: 'hello big world' }]);
  });
});

describe('page store: a back end that cannot be reached', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const KEY = 'plumwick.unsaved.P';

  it('keeps what was typed and not taken, and takes no edit until a back end answers', async () => {
    const storage = memoryStorage();
    const h = harness({ storage });
    await opened(h);
    h.store.textOp(ins('b', 0, 'kept'));
    h.store.halt(); // the link dropped before the batch left
    expect(h.store.page.halted).toBe(true);
    expect(JSON.parse(storage.map.get(KEY)!)).toMatchObject({ page: 'P', ops: [ins('b', 0, 'kept')], text: 'kept' });
    // Typing and block changes are refused, not shown.
    h.store.textOp(ins('b', 4, 'lost'));
    expect(h.store.blockStore.get('b')?.text).toEqual([{ t: 'kept' }]);
    expect(await h.store.structOp([{ op: 'delete', ids: ['a'] }])).toBeNull();
    vi.advanceTimersByTime(1000);
    await tick();
    expect(h.edits()).toHaveLength(0);
    // Back again: the page is read as the back end has it, the kept edits stay offered.
    const back = h.store.resume();
    await tick();
    h.calls.find((c) => c.name === 'page_get')!.resolve(view());
    await back;
    expect(h.store.page.halted).toBe(false);
    expect(h.store.blockStore.get('b')?.text).toEqual([]);
    expect(h.store.page.kept?.text).toBe('kept');
    // Applied again: sent as they were, then forgotten.
    const applied = h.store.applyKept();
    await tick();
    expect(h.edits()[0].args).toEqual({ id: 'P', ops: [ins('b', 0, 'kept')] });
    h.edits()[0].resolve({ results: [null], block: { b: { id: 'b', t: 'p', text: [{ t: 'kept' }] } } });
    await tick();
    h.calls.filter((c) => c.name === 'page_get').at(-1)!.resolve(view('kept'));
    expect(await applied).toBe(true);
    expect(storage.map.has(KEY)).toBe(false);
    expect(h.store.page.kept).toBeNull();
  });

  it.each([['offline'], ['forbidden']])('a batch refused as %s is kept with its text, without an error toast', async (code) => {
    const storage = memoryStorage();
    const h = harness({ storage });
    await opened(h);
    h.store.textOp({ op: 'ins', r: { t: 'title' }, at: 1, text: 'itle' });
    h.store.textOp(ins('a', 2, ' there'));
    void h.store.flushNow().catch(() => {});
    await tick();
    h.store.textOp(ins('a', 8, '!')); // typed while the batch was on its way
    h.edits()[0].reject({ code, message: 'x' });
    await tick();
    expect(h.errors).toHaveLength(0);
    expect(h.store.page.halted).toBe(true);
    const kept = JSON.parse(storage.map.get(KEY)!);
    expect(kept.ops).toHaveLength(3);
    expect(kept.text).toBe('Title\nhi there!');
    // A page opened later (in this tab or another one) offers them again,
    // and every tab can list them with the page's title.
    const other = harness({ storage });
    await opened(other);
    expect(other.store.page.kept?.ops).toHaveLength(3);
    const listed = { length: storage.map.size, key: (i: number) => [...storage.map.keys()][i] ?? null, ...storage };
    expect(listKept(listed).map((k) => [k.page, k.title])).toEqual([['P', 'Title']]);
  });

  it('keeps the kept edits when applying them fails for another reason', async () => {
    const storage = memoryStorage();
    storage.setItem(KEY, JSON.stringify({ page: 'P', at: 1, ops: [ins('b', 0, 'x')], text: 'x' }));
    const h = harness({ storage });
    await opened(h);
    const applied = h.store.applyKept();
    await tick();
    h.edits()[0].reject({ code: 'not_found', message: 'no existe b' });
    expect(await applied).toBe(false);
    expect(h.store.page.kept?.text).toBe('x');
    expect(JSON.parse(storage.map.get(KEY)!).ops).toHaveLength(1);
    h.store.dropKept();
    expect(storage.map.has(KEY)).toBe(false);
  });
});
