import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { seedAccounts } from '../lib/accounts.svelte';
import { resetApp } from '../lib/app.svelte';
import { bumpTree } from '../lib/changes.svelte';
import { runImport } from '../lib/dialogs';
import DialogHost from './DialogHost.svelte';
import InboxView from './InboxView.svelte';
import TrashView from './TrashView.svelte';
import Palette from './Palette.svelte';
import { dialogs, openDialog } from '../lib/dialog.svelte';
import { toast, toasts } from '../lib/toasts.svelte';
import { nav } from '../lib/nav.svelte';
import { backend } from '../lib/test_backend';


let target: HTMLElement;
let comps: ReturnType<typeof mount>[] = [];
function show(C: any, props: Record<string, unknown> = {}) {
  const c = mount(C, { target, props });
  comps.push(c);
  flushSync();
  return c;
}
const settle = async () => { for (let i = 0; i < 6; i++) { await tick(); await Promise.resolve(); } flushSync(); };
const click = (el: Element | null | undefined) => { (el as HTMLElement).click(); flushSync(); };
const byText = (text: string) => [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);

beforeEach(() => {
  resetApp();
  seedAccounts({ active: 'A' });
  target = document.createElement('div');
  document.body.appendChild(target);
});
afterEach(() => {
  comps.forEach((c) => unmount(c));
  comps = [];
  target.remove();
  vi.useRealTimers();
});

const entries = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `p${i}`, title: `Page ${i}`, trashedAt: 0 }));

describe('trash view', () => {
  it('shows the filter only above six entries', async () => {
    backend({ trash: () => entries(6) });
    show(TrashView);
    await settle();
    expect(target.querySelectorAll('[data-row]').length).toBe(6);
    expect(target.querySelector('input')).toBeNull();
    resetApp(); seedAccounts({ active: 'A' });
    backend({ trash: () => entries(7) });
    bumpTree();
    await settle();
    expect(target.querySelector('input')).not.toBeNull();
  });

  it('restores a page, reloads and refreshes the sidebar', async () => {
    let list = entries(2);
    const calls = backend({ trash: () => list, restore_page: ({ id }) => { list = list.filter((e) => e.id !== id); } });
    show(TrashView);
    await settle();
    click(target.querySelector('[data-row="p0"] .btn'));
    await settle();
    expect(calls.map((c) => c[0])).toContain('spaces');
    expect(target.querySelectorAll('[data-row]').length).toBe(1);
    expect(toasts.list.at(-1)?.text).toBe('Restored “Page 0”');
  });

  it('deletes nothing when the confirmation is cancelled, and deletes after it', async () => {
    const calls = backend({ trash: () => entries(1), delete_forever: () => null });
    show(TrashView);
    show(DialogHost);
    await settle();
    click(target.querySelector('[data-row="p0"] .btn.icon'));
    expect(dialogs.open?.k).toBe('confirm');
    click(byText('Cancel'));
    expect(dialogs.open).toBeNull();
    expect(calls.some((c) => c[0] === 'delete_forever')).toBe(false);
    click(target.querySelector('[data-row="p0"] .btn.icon'));
    click(byText('Delete forever'));
    await settle();
    expect(calls.filter((c) => c[0] === 'delete_forever')).toEqual([['delete_forever', { account: 'A', id: 'p0' }]]);
    expect(dialogs.open).toBeNull();
  });
});

describe('dialog host', () => {
  it('draws nothing of its own for the picture viewer, which the page view draws', () => {
    backend({});
    show(DialogHost);
    openDialog({ k: 'viewer', page: 'P', att: 'a1', list: ['a1'] });
    flushSync();
    expect(target.querySelector('[data-placeholder]')).toBeNull();
    expect(target.querySelector('[role="dialog"]')).toBeNull();
  });
});

describe('confirm dialog', () => {
  it('stays open with an error toast when its action fails', async () => {
    backend({});
    show(DialogHost);
    openDialog({ k: 'confirm', title: 'Sure?', text: 't', ok: 'Go', run: async () => { throw { code: 'x', message: 'broken' }; } });
    flushSync();
    click(byText('Go'));
    await settle();
    expect(dialogs.open?.k).toBe('confirm');
    expect(toasts.list.at(-1)).toMatchObject({ text: 'That didn’t work', sub: 'broken', kind: 'err' });
  });

  it('keeps a typed-name confirmation disabled until the name matches', async () => {
    backend({});
    show(DialogHost);
    const run = vi.fn();
    openDialog({ k: 'confirm', title: 'Delete', ok: 'Delete team', typeName: 'Ops', run });
    flushSync();
    const input = target.querySelector('input')!;
    expect(byText('Delete team')!.disabled).toBe(true);
    input.value = 'Ops';
    input.dispatchEvent(new Event('input'));
    flushSync();
    expect(byText('Delete team')!.disabled).toBe(false);
  });
});

describe('palette', () => {
  it('searches the first key at once and, while a search is under way, only the last text typed', async () => {
    vi.useFakeTimers();
    const hits = (q: string) => Array.from({ length: 60 }, (_, i) => ({ page: { id: `${q}${i}`, title: `${q} page ${i}` }, snippet: '', path: [] }));
    const calls = backend({
      search: (a) => new Promise((r) => setTimeout(() => r(hits(a.query)), 100)), recents: () => [], link_apps: () => [],
    });
    show(Palette);
    const input = target.querySelector('input')!;
    for (const t of ['p', 'pl', 'pla']) {
      input.value = t;
      input.dispatchEvent(new Event('input'));
      flushSync();
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(calls.filter((c) => c[0] === 'search').map((c) => c[1].query)).toEqual(['p']);
    await vi.advanceTimersByTimeAsync(250);
    flushSync();
    expect(calls.filter((c) => c[0] === 'search')).toEqual([
      ['search', { account: 'A', query: 'p', limit: 60 }], ['search', { account: 'A', query: 'pla', limit: 60 }],
    ]);
    // The rows that can be seen are drawn, not all sixty.
    const titles = [...target.querySelectorAll('.pal-row .title')].map((e) => e.textContent);
    expect(titles[0]).toBe('pla page 0');
    expect(titles.length).toBeLessThan(60);
  });

  it('draws titles and snippets from pages as text', async () => {
    vi.useFakeTimers();
    const evil = '<img src=x onerror="window.pwned=1">';
    backend({ search: () => [{ page: { id: 'e', title: evil }, snippet: evil + ' img', path: [] }], recents: () => [], link_apps: () => [] });
    show(Palette);
    const input = target.querySelector('input')!;
    input.value = 'img';
    input.dispatchEvent(new Event('input'));
    flushSync();
    await vi.advanceTimersByTimeAsync(60);
    flushSync();
    expect(target.querySelector('img')).toBeNull();
    expect(target.querySelectorAll('mark').length).toBeGreaterThan(0);
    expect(target.textContent).toContain('onerror');
  });

  it('offers no hand-off without installed suite applications', async () => {
    backend({ recents: () => [], link_apps: () => [] });
    nav.route = { k: 'page', id: 'x' };
    show(Palette);
    await settle();
    const labels = [...target.querySelectorAll('.pal-row .title')].map((e) => e.textContent);
    expect(labels).toContain('Settings');
    expect(labels.some((l) => /email|calendar|chat/i.test(l ?? ''))).toBe(false);
  });
});

describe('inbox', () => {
  it('marks a notice whose sender was not verified', async () => {
    backend({
      inbox: () => [
        { id: 1, read: false, at: 0, verified: false, from: { name: 'Eve' }, payload: { t: 'invite', link: 'L' } },
        { id: 2, read: false, at: 0, verified: true, from: { name: 'Bo' }, payload: { t: 'invite', link: 'M' } },
      ],
    });
    show(InboxView);
    await settle();
    expect(target.querySelector('[data-row="1"] [data-unverified]')?.textContent).toBe('Unverified sender');
    expect(target.querySelector('[data-row="2"] [data-unverified]')).toBeNull();
  });


  it('an already read invitation is neither marked again nor opened', async () => {
    const calls = backend({
      inbox: () => [{ id: 'n', read: true, at: 0, from: { name: 'Bo' }, payload: { t: 'invite', doc: 'd', link: 'L' } }],
      summary: () => ({ page: { title: 'Doc' } }),
    });
    show(InboxView);
    await settle();
    click(target.querySelector('[data-row="n"]'));
    await settle();
    expect(calls.some((c) => c[0] === 'inbox_read')).toBe(false);
    expect(nav.route).toEqual({ k: 'home' });
  });
});

describe('import', () => {
  it('names only the first three skipped files and puts pages under the given parent', async () => {
    const calls = backend({ import_files: () => ({ pages: ['n1', 'n2'], skipped: ['a', 'b', 'c', 'd', 'e'] }) });
    expect(await runImport(['/x.zip'], 'P')).toBe(true);
    expect(calls.find((c) => c[0] === 'import_files')![1]).toEqual({ account: 'A', paths: ['/x.zip'], parent: { t: 'page', id: 'P' }, job: expect.stringMatching(/^import-/) });
    expect(toasts.list.map((t) => t.text)).toEqual(['2 pages imported', 'Some items could not be imported: a, b, c']);
    expect(await runImport([], null)).toBe(false);
  });

  it('a failed import keeps the dialog open and its choices enabled', async () => {
    backend({ import_files: () => { throw { code: 'e', message: 'bad zip' }; }, pick_paths: () => ['/x.zip'] });
    show(DialogHost);
    openDialog({ k: 'import', parent: null });
    flushSync();
    click(target.querySelector('.dlg-list .list-row'));
    await settle();
    expect(dialogs.open?.k).toBe('import');
    expect(toasts.list.at(-1)).toMatchObject({ text: 'Could not import: That didn’t work', sub: 'bad zip', kind: 'err', ms: 10000 });
    expect([...target.querySelectorAll('.dlg-list .list-row')].every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
  });

  it('a source that cannot be chosen says so in the interface language', async () => {
    backend({ pick_paths: () => { throw { code: 'not_available', message: 'el comando pick_paths no está disponible todavía' }; } });
    show(DialogHost);
    openDialog({ k: 'import', parent: null });
    flushSync();
    click(target.querySelector('.dlg-list .list-row'));
    await settle();
    expect(toasts.list.at(-1)).toMatchObject({ text: 'This isn’t available in this version yet', sub: 'el comando pick_paths no está disponible todavía', kind: 'err' });
  });
});
