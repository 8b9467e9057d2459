import { describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { seedAccounts } from '../lib/accounts.svelte';
import { resetApp } from '../lib/app.svelte';
import { seedSidebar, setRenaming, sidebar, unwrapped } from '../lib/sidebar.svelte';
import Sidebar from './Sidebar.svelte';
import { nav } from '../lib/nav.svelte';

describe('Sidebar', () => {
  it('shows page titles as text, never as markup', () => {
    resetApp();
    connect({ invoke: async () => null, subscribe() {} });
    const evil = '<img src=x onerror="window.pwned=1">';
    seedAccounts({ active: 'A' });
    seedSidebar({
      spaces: [{ id: 'ps', kind: 'personal', name: 'Me' }, { id: 't', kind: 'team', name: evil }],
      favorites: [{ id: 'f', title: evil }],
      kids: { 'space:ps': [{ id: 'n', title: evil, hasChildren: false }] },
      tags: [{ id: 'g', name: evil }],
    });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(Sidebar, { target });
    flushSync();
    expect(target.querySelector('img')).toBeNull();
    expect(target.textContent).toContain(evil);
    expect(target.querySelectorAll('[data-row]').length).toBeGreaterThanOrEqual(3);
    unmount(c);
  });

  it('draws each kind of row and its open list', () => {
    resetApp();
    connect({ invoke: async () => null, subscribe() {} });
    seedAccounts({ active: 'A' });
    seedSidebar({ spaces: [{ id: 'ps', kind: 'personal', name: 'Me' }] });
    const pages = [
      { id: 'e', title: 'Emoji', icon: { emoji: '🍒' } },
      { id: 's', title: 'Sticky' },
      { id: 'd', title: 'Table', isDb: true, hasChildren: true },
      { id: 'p', title: '' },
    ];
    seedSidebar({ kids: unwrapped({ 'space:ps': [{ id: 'nb', title: 'Book', hasChildren: true }], 'page:nb': pages, 'db:d': [] }) });
    // The store keeps the answers as they came, not wrapped row by row.
    expect(sidebar.kids['page:nb'][0]).toBe(pages[0]);
    seedSidebar({ sticky: { root: null, colors: { s: 'pink' } }, open: unwrapped({ nb: true, d: true }) });
    nav.route = { k: 'page', id: 'd' };
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(Sidebar, { target });
    flushSync();
    const row = (title: string) => [...target.querySelectorAll<HTMLElement>('.tree-row')]
      .find((r) => r.querySelector('.title')?.textContent === title)!;
    const icon = (title: string) => row(title).querySelector('.title')!.previousElementSibling as HTMLElement;

    expect(row('Book').querySelector('.nb-tile')?.textContent).toContain('B');
    expect(row('Book').querySelector('.arrow .ic')?.className).toBe('ic ic-chevron_down');
    expect(icon('Emoji').className).toBe('ticon');
    expect(icon('Emoji').textContent).toBe('🍒');
    expect(icon('Sticky').className).toBe('sticky-swatch');
    expect(icon('Sticky').title).toBe('Sticky note');
    expect(icon('Sticky').getAttribute('style')).toContain('background');
    expect(icon('Table').classList.contains('ic-table')).toBe(true);
    expect(icon('Untitled').classList.contains('ic-document')).toBe(true);
    expect(row('Untitled').querySelector('.arrow')?.getAttribute('aria-label')).toBe('Untitled');
    expect(row('Emoji').querySelector('.arrow')?.childElementCount).toBe(0);
    // Selection, and the levels of the open lists.
    expect(row('Table').classList.contains('selected')).toBe(true);
    expect(row('Table').getAttribute('aria-selected')).toBe('true');
    expect(row('Emoji').getAttribute('aria-selected')).toBe('false');
    const lists = [...target.querySelectorAll<HTMLElement>('.tree-kids')];
    expect(lists.map((l) => l.style.getPropertyValue('--depth').trim())).toEqual(['1', '2']);
    expect(lists[1].querySelector('.tree-empty')?.textContent).toBe('No pages inside');

    // Renaming swaps the title for the editor, and back.
    setRenaming('s');
    flushSync();
    const edit = row('Sticky').querySelector<HTMLInputElement>('input.title-edit')!;
    expect(edit.value).toBe('Sticky');
    expect(row('Sticky').querySelector<HTMLElement>('.title')!.hidden).toBe(true);
    expect(row('Sticky').getAttribute('draggable')).toBe('false');
    setRenaming('');
    flushSync();
    expect(row('Sticky').querySelector('input')).toBeNull();
    expect(row('Sticky').querySelector<HTMLElement>('.title')!.hidden).toBe(false);

    // A change of page moves the highlight.
    nav.route = { k: 'page', id: 'e' };
    flushSync();
    expect(row('Emoji').classList.contains('selected')).toBe(true);
    expect(row('Table').classList.contains('selected')).toBe(false);
    unmount(c);
  });
  it('draws a long child list\'s first rows at once and the others in later tasks, in order', async () => {
    resetApp();
    connect({ invoke: async () => null, subscribe() {} });
    seedAccounts({ active: 'A' });
    const kids = Array.from({ length: 1000 }, (_, i) => ({ id: `k${i}`, title: `Child ${i}` }));
    seedSidebar({
      spaces: [{ id: 'ps', kind: 'personal', name: 'Me' }],
      kids: unwrapped({ 'space:ps': [{ id: 'nb', title: 'Book', hasChildren: true }], 'page:nb': kids }), open: unwrapped({ nb: true }),
    });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(Sidebar, { target });
    flushSync();
    const rows = () => [...target.querySelectorAll('.tree-kids > .tree-row')]
      .map((r) => r.querySelector('.title')?.textContent).filter((t) => t?.startsWith('Child'));
    const first = rows().length;
    expect(first).toBeGreaterThan(20);
    expect(first).toBeLessThan(1000);
    await vi.waitFor(() => expect(rows().length).toBeGreaterThanOrEqual(1000), { timeout: 25000, interval: 20 });
    expect(rows()).toEqual(kids.map((k) => k.title));
    unmount(c);
  }, 30000);
  it('saves a renamed title once, on Enter or on leaving the field, and not on Escape', async () => {
    resetApp();
    const titles: string[] = [];
    connect({ invoke: async (name: string, args: any) => { if (name === 'set_title') titles.push(args.title); return null; }, subscribe() {} });
    seedAccounts({ active: 'A' });
    seedSidebar({ spaces: [{ id: 'ps', kind: 'personal', name: 'Me' }], kids: unwrapped({ 'space:ps': [{ id: 'nb', title: 'Book' }] }) });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const c = mount(Sidebar, { target });
    const edit = (text: string) => {
      setRenaming('nb');
      flushSync();
      const input = target.querySelector<HTMLInputElement>('input.title-edit')!;
      input.value = text;
      return input;
    };
    const key = (input: HTMLInputElement, k: string) => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
      flushSync();
      // Leaving the field as it goes must not save a second time.
      input.dispatchEvent(new FocusEvent('blur'));
    };

    key(edit('Novel'), 'Enter');
    key(edit('Ignored'), 'Escape');
    expect(sidebar.renaming).toBe('');
    edit('Essays').dispatchEvent(new FocusEvent('blur'));
    flushSync();
    await Promise.resolve();
    expect(titles).toEqual(['Novel', 'Essays']);
    expect(target.querySelector('input.title-edit')).toBeNull();
    unmount(c);
  });
});
