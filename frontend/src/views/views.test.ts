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
import TitleBar from './TitleBar.svelte';
import { loadSettings } from '../lib/settings.svelte';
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
    expect(toasts.list.map((t) => [t.kind, t.text, t.sub])).toEqual([[
      'warn', 'Import finished with problems — pages: 2, skipped: 5, warnings: 0',
      'a: That didn’t work; b: That didn’t work; c: That didn’t work; …']]);
    expect(await runImport([], null)).toBe(false);
  });

  // One toast for one import: a success only when nothing was skipped or
  // lost, otherwise a warning with the counts and each file's reason in the
  // interface language.
  it.each([
    ['a clean import', { pages: ['n1'], skipped: [], warnings: [] }, ['ok', '1 page imported', undefined]],
    ['a folder of many files', { pages: ['f'], pages_written: 3001, skipped: [], warnings: [] }, ['ok', '3,001 pages imported', undefined]],
    ['a broken archive', { pages: [], skipped: ['/in/x.zip: zip: invalid Zip archive'], skipped_codes: ['import_unreadable'], warnings: [] },
     ['warn', 'Import finished with problems — pages: 0, skipped: 1, warnings: 0', 'x.zip: cannot be read or is damaged']],
    ['an empty note export', { pages: [], skipped: ['/in/n.enex: ninguna nota'], skipped_codes: ['import_empty'], warnings: [] },
     ['warn', 'Import finished with problems — pages: 0, skipped: 1, warnings: 0', 'n.enex: holds nothing to import']],
    ['a file of another kind', { pages: ['n1'], skipped: ['/in/a.png'], skipped_codes: ['import_unsupported'], warnings: [] },
     ['warn', 'Import finished with problems — pages: 1, skipped: 1, warnings: 0', 'a.png: not a kind of file that can be imported']],
    ['a table whose parent went away', { pages: [], skipped: ['/in/t.csv: x'], skipped_codes: ['not_found'], warnings: [] },
     ['warn', 'Import finished with problems — pages: 0, skipped: 1, warnings: 0', 't.csv: It no longer exists: it may have been deleted or moved']],
    ['warnings alone', { pages: ['n1'], skipped: [], warnings: ['t.csv: CSV mal formado', 't.csv: otro', 'Day 1.md: link not found: x.md'] },
     ['warn', 'Import finished with problems — pages: 1, skipped: 0, warnings: 3', 't.csv; Day 1.md']],
    ['a skipped file and a warning', { pages: [], skipped: ['/in/x.zip: zip'], skipped_codes: ['import_unreadable'], warnings: ['n.enex: nota incompleta'] },
     ['warn', 'Import finished with problems — pages: 0, skipped: 1, warnings: 1', 'x.zip: cannot be read or is damaged; n.enex']],
  ])('%s is told once, as what it was', async (_name, report, shown) => {
    backend({ import_files: () => report });
    expect(await runImport(['/in/x.zip', '/in/n.enex', '/in/a.png', '/in/t.csv'], null)).toBe(true);
    expect(toasts.list.map((t) => [t.kind, t.text, t.sub])).toEqual([shown]);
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

describe('title bar', () => {
  it('draws window buttons only where a window answers, never in a browser tab', async () => {
    for (const [answer, drawn] of [[() => false, true], [() => { throw new Error('no hay ventana'); }, false]] as const) {
      loadSettings({ customTitlebar: true, os: 'linux', settings: {} } as any);
      backend({ 'plugin:window|is_maximized': answer });
      const c = show(TitleBar);
      await settle();
      expect(!!target.querySelector('.win-buttons')).toBe(drawn);
      unmount(c);
      comps = comps.filter((x) => x !== c);
    }
    loadSettings(null);
  });
});
