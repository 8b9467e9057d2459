import { describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { seedAccounts } from '../lib/accounts.svelte';
import { resetApp } from '../lib/app.svelte';
import PageView from './PageView.svelte';
import { actions, store } from './editor.svelte';
import { toasts } from '../lib/toasts.svelte';
import { bumpPages } from '../lib/changes.svelte';

const evil = '<img src=x onerror="window.pwned=1">';

function page() {
  return {
    id: 'P', title: [{ t: evil }], roots: ['h', 'o1', 'o2', 'n', 'code', 'eq', 'tb', 'f'], tags: [], atts: { a1: { name: 'tool.exe', size: 2048 } }, localAtts: [],
    blocks: {
      h: { id: 'h', t: 'h1', text: [{ t: evil, m: { link: 'javascript:alert(1)' } }] },
      o1: { id: 'o1', t: 'ol', text: [{ t: 'one' }], a: { start: 3 }, k: ['o1a'] },
      o1a: { id: 'o1a', t: 'ol', text: [{ t: 'nested' }] },
      o2: { id: 'o2', t: 'ol', text: [{ t: 'two' }] },
      n: { id: 'n', t: 'p', text: [{ e: { m: 'page', id: 'X' } }, { t: ' ' }, { e: { m: 'user', id: 'U' } }] },
      code: { id: 'code', t: 'code', text: [{ t: `print("${evil}")` }], a: { lang: 'py' } },
      eq: { id: 'eq', t: 'equation', a: { tex: `\\badmacro{${evil}}` } },
      tb: { id: 'tb', t: 'table', cols: [{ id: 'c1' }, { id: 'c2' }], k: ['r1'], a: { header_row: true } },
      r1: { id: 'r1', t: 'row', cells: { c1: [{ t: evil }] } },
      f: { id: 'f', t: 'file', text: [], a: { att: 'a1' } },
    },
    canUndo: false, canRedo: false, readOnly: false, spaceId: 's', created: { at: 1, by: 'ME' },
  };
}

describe('PageView', () => {
  it('draws the page with list numbers and never turns page content into markup', async () => {
    resetApp();
    const calls: { name: string; args: any }[] = [];
    connect({
      invoke: async (name, args) => {
        calls.push({ name, args });
        if (name === 'page_open') return page();
        if (name === 'summary') return args.id === 'X' ? { id: 'X', title: evil } : { page: { updatedAt: 1 } };
        if (name === 'person') return { name: evil };
        if (name === 'peers') return [];
        return null;
      },
      subscribe() {},
    });
    seedAccounts({ active: 'A', list: [{ id: 'A', name: '', configured: false, userId: 'ME' }] });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(PageView, { target, props: { id: 'P' } });
    for (let i = 0; i < 20; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    expect(store.view?.id).toBe('P');
    expect(calls.filter((x) => x.name === 'page_open')).toHaveLength(1);
    expect(target.querySelector('img')).toBeNull();
    expect(target.querySelector('a[href^="javascript"]')).toBeNull();
    expect(target.textContent).toContain(evil);
    const markers = [...target.querySelectorAll('.marker')].map((m) => m.textContent);
    expect(markers).toEqual(['3.', 'a.', '4.']);
    expect(target.querySelector('[data-field="code"] .hljs-string')).not.toBeNull();
    expect(target.querySelector('[data-field="cell:r1:c1"]')?.textContent).toBe(evil);
    expect(target.querySelector('.chip-user')?.textContent).toContain(evil);
    // The maker of one's own page is "You", whatever the person look-up answers.
    expect(target.querySelector('.props .prop')?.textContent).toContain('You');
    // A program attached by someone is not opened: the open button shows a refusal instead.
    (target.querySelector('.filecard .link-btn') as HTMLButtonElement).click();
    await tick();
    expect(calls.some((x) => x.name === 'open_attachment')).toBe(false);
    expect(toasts.list.at(-1)?.kind).toBe('err');
    unmount(c);
    await tick();
    expect(calls.some((x) => x.name === 'page_close')).toBe(true);
  }, 30000);
});

describe('RichTextField input', () => {
  it('turns intercepted input into queued text operations and keeps the web view from applying it', async () => {
    resetApp();
    const calls: { name: string; args: any }[] = [];
    connect({
      invoke: async (name, args) => {
        calls.push({ name, args });
        if (name === 'page_open') return { id: 'Q', title: [], roots: ['a'], blocks: { a: { id: 'a', t: 'p', text: [{ t: 'a😀' }] } } };
        return null;
      },
      subscribe() {},
    });
    seedAccounts({ active: 'A' });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(PageView, { target, props: { id: 'Q' } });
    for (let i = 0; i < 20; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    const field = target.querySelector('[data-field="a"]') as HTMLElement;
    store.setFocus('a', 3);
    await tick();
    const input = (inputType: string, data: string | null = null) => {
      const e = new InputEvent('beforeinput', { inputType, data, cancelable: true, bubbles: true });
      field.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(input('insertText', 'b')).toBe(true);
    expect(store.blk('a')?.text).toEqual([{ t: 'a😀b' }]);
    input('deleteContentBackward');
    input('deleteContentBackward');
    expect(store.blk('a')?.text).toEqual([{ t: 'a' }]);
    expect(store.queued().map((o: any) => [o.op, o.at ?? o.from, o.to ?? o.text])).toEqual([['ins', 3, 'b'], ['del', 3, 4], ['del', 1, 3]]);
    flushSync();
    expect(field.textContent).toBe('a');
    unmount(c);
  }, 30000);
});

describe('long pages', () => {
  const longPage = (n: number, readOnly = false) => {
    const blocks: Record<string, any> = {};
    const roots: string[] = [];
    for (let i = 0; i < n; i++) { roots.push(`b${i}`); blocks[`b${i}`] = { id: `b${i}`, t: i % 100 >= 95 ? 'ol' : 'p', text: [{ t: `line ${i}` }] }; }
    return { id: 'L', title: [{ t: 'Long' }], roots, blocks, readOnly };
  };
  const open = async (n: number, readOnly = false) => {
    resetApp();
    const calls: string[] = [];
    connect({
      invoke: async (name) => { calls.push(name); return name === 'page_open' ? longPage(n, readOnly) : null; },
      subscribe() {},
    });
    seedAccounts({ active: 'A' });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(PageView, { target, props: { id: 'L' } });
    for (let i = 0; i < 20; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    return { target, c, calls };
  };
  const built = (target: HTMLElement) => target.querySelectorAll('.blocks > .chunk > [data-block]').length;
  // The later slices take as long as the machine needs: waited for within the test's own time.
  const settle = (target: HTMLElement, n: number) =>
    vi.waitFor(() => expect(built(target)).toBeGreaterThanOrEqual(n), { timeout: 25000, interval: 20 });

  it('draws the first blocks at once, builds the rest in later tasks and keeps blocks added afterwards', async () => {
    const { target, c } = await open(900);
    const first = built(target);
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(900);
    await settle(target, 900);
    const ids = [...target.querySelectorAll('.blocks > .chunk > [data-block]')].map((e) => e.getAttribute('data-block'));
    expect(ids).toEqual(store.view!.roots);
    // Numbering runs over the whole list, built late or not.
    expect(target.querySelector('[data-block="b894"] .marker')).toBeNull();
    expect(target.querySelector('[data-block="b899"] .marker')?.textContent).toBe('5.');
    // A block added after the slices are done is shown.
    const view = store.view!;
    const added = { id: 'new', t: 'p', text: [{ t: 'added' }] };
    store.applyView({ ...view, roots: [...view.roots, 'new'], blocks: { ...view.blocks, new: added } });
    flushSync();
    expect(built(target)).toBe(901);
    expect(target.querySelector('[data-block="new"]')?.textContent).toContain('added');
    // A block put in the middle rebuilds no other block; a block turned into
    // a numbered item renumbers its run.
    const before = new Map([...target.querySelectorAll<HTMLElement>('[data-block]')].map((e) => [e.dataset.block, e]));
    const v2 = store.view!;
    const roots = [...v2.roots];
    roots.splice(roots.indexOf('b100') + 1, 0, 'mid');
    store.applyView({ ...v2, roots, blocks: { ...v2.blocks, mid: { id: 'mid', t: 'p', text: [{ t: 'middle' }] }, b894: { ...v2.blocks.b894, t: 'ol' } } });
    flushSync();
    const after = [...target.querySelectorAll<HTMLElement>('.blocks > .chunk > [data-block]')];
    expect(after.map((e) => e.dataset.block)).toEqual(roots);
    expect(after.filter((e) => e.dataset.block !== 'mid' && e.dataset.block !== 'b894' && before.get(e.dataset.block) !== e)).toEqual([]);
    expect(target.querySelector('[data-block="b899"] .marker')?.textContent).toBe('6.');
    unmount(c);
  }, 30000);

  it('gives the block under the pointer the one handle, and none on a read-only page', async () => {
    let { target, c } = await open(5);
    const over = (id: string) => target.querySelector(`[data-block="${id}"] .field`)!.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
    over('b1');
    expect(target.querySelector('[data-block="b1"] > .handle .h-grip')).not.toBeNull();
    over('b3');
    expect(target.querySelectorAll('.handle')).toHaveLength(1);
    expect(target.querySelector('[data-block="b3"] > .handle')).not.toBeNull();
    unmount(c);
    ({ target, c } = await open(5, true));
    over('b2');
    expect(target.querySelector('.handle')).toBeNull();
    unmount(c);
  }, 30000);
});

describe('a page without blocks', () => {
  it('shows a line to type on, and a click on it makes the first paragraph', async () => {
    resetApp();
    const calls: { name: string; args: any }[] = [];
    connect({
      invoke: async (name, args) => {
        calls.push({ name, args });
        if (name === 'page_open') return { id: 'E', title: [{ t: 'Empty' }], roots: [], blocks: {} };
        return null;
      },
      subscribe() {},
    });
    seedAccounts({ active: 'A' });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(PageView, { target, props: { id: 'E' } });
    for (let i = 0; i < 20; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    const line = target.querySelector('.below.first') as HTMLButtonElement;
    expect(line?.textContent).toBe("Type '/' for commands");
    line.click();
    for (let i = 0; i < 10; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    const made = calls.find((x) => JSON.stringify(x.args ?? null).includes('"op":"new"'));
    expect(JSON.stringify(made?.args)).toContain('"specs":[{"t":"p"}]');
    unmount(c);
  }, 30000);
});

describe('a new blank page', () => {
  // The caret goes to the title once the page has loaded, but not away from a
  // field the user started typing in meanwhile (the sidebar's rename field).
  it.each([
    ['nothing else has the focus', false, 'title'],
    ['a rename field outside the page has it', true, 'rename'],
  ])('takes the caret to its title when %s', async (_, renaming, focused) => {
    resetApp();
    let answer: (v: unknown) => void = () => {};
    connect({
      invoke: (name) => (name === 'page_open' ? new Promise((r) => { answer = r; }) : Promise.resolve(null)),
      subscribe() {},
    });
    seedAccounts({ active: 'A' });
    const rename = document.createElement('input');
    document.body.appendChild(rename);
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(PageView, { target, props: { id: 'N' } });
    await tick();
    if (renaming) rename.focus();
    answer({ id: 'N', title: [], roots: [], blocks: {} });
    for (let i = 0; i < 20; i++) { await tick(); await Promise.resolve(); }
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    for (let i = 0; i < 5; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    const at = document.activeElement;
    expect(at === rename ? 'rename' : at?.getAttribute('data-field')).toBe(focused);
    unmount(c);
    rename.remove();
  }, 30000);
});

describe('the insert menu', () => {
  it('shows each block item with its description, and the highlighted one’s sample beside the menu', async () => {
    resetApp();
    connect({
      invoke: async (name) => (name === 'page_open' ? { id: 'M', title: [{ t: 'Menu' }], roots: ['a'], blocks: { a: { id: 'a', t: 'p', text: [{ t: '/' }] } } } : null),
      subscribe() {},
    });
    seedAccounts({ active: 'A' });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(PageView, { target, props: { id: 'M' } });
    for (let i = 0; i < 20; i++) { await tick(); await Promise.resolve(); }
    actions.menu.openTextMenu('slash', 'a', 0);
    flushSync();
    const first = target.querySelector('.insert-menu .menu-item');
    expect(first?.querySelector('.menu-desc')?.textContent).toBe('Start writing with plain text');
    const sample = () => target.querySelector('.insert-preview .pv-sample');
    expect(sample()?.textContent).toBe('Write anything here, one paragraph at a time.');
    target.querySelector('[data-field="a"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    flushSync();
    expect(sample()?.className).toContain('pv-h1');
    expect(sample()?.textContent).toBe('Project plan');
    // The mention menu lists people, dates and pages: no sample.
    actions.menu.openTextMenu('mention', 'a', 0);
    flushSync();
    expect(target.querySelector('.insert-preview')).toBeNull();
    actions.menu.closeMenu();
    unmount(c);
  }, 30000);
});

describe('notices of other devices', () => {
  // The first notice of each kind after the page opened acts, not only the later ones.
  it.each([
    ['remote', 'page_changes'],
    ['peers', 'peers'],
  ] as const)('the first "%s" notice acts (%s)', async (kind, command) => {
    resetApp();
    const calls: string[] = [];
    const text = (t: string) => ({ id: 'R', title: [], roots: ['a'], blocks: { a: { id: 'a', t: 'p', text: [{ t }] } } });
    connect({
      invoke: async (name) => {
        calls.push(name);
        if (name === 'page_open') return text('one');
        if (name === 'page_changes') return { block: { a: text('one two').blocks.a }, gone: [], fields: {} };
        if (name === 'peers') return [{ userId: 'ME', deviceId: 'D2', name: 'Ana', me: true }];
        return null;
      },
      subscribe() {},
    });
    seedAccounts({ active: 'A' });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(PageView, { target, props: { id: 'R' } });
    for (let i = 0; i < 20; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    const before = calls.filter((n) => n === command).length;
    bumpPages([{ id: 'R', kind }]);
    for (let i = 0; i < 20; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    expect(calls.filter((n) => n === command).length).toBe(before + 1);
    if (command === 'page_changes') {
      expect(target.querySelector('[data-field="a"]')?.textContent).toBe('one two');
      expect(calls).not.toContain('page_get');
    }
    else expect(store.page.peers.map((p) => p.deviceId)).toEqual(['D2']);
    unmount(c);
  }, 30000);
});
