// The suite link in the window: the installed applications, the rail, the
// items sent by other applications and the dialog that turns one into a page.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { emitLocal } from './bridge';
import { seedAccounts } from './accounts.svelte';
import { resetApp } from './app.svelte';
import { canHandOff, linkStore, refreshApps, refreshIncoming, startLink } from './link.svelte';
import { excerpt, privacyKey, proposedNotebook } from './incoming';
import { railApps, badgeText } from './suite';
import { loadSettings, settings } from './settings.svelte';
import { seedSidebar } from './sidebar.svelte';
import { toasts } from './toasts.svelte';
import { nav } from './nav.svelte';
import IncomingItem from '../views/IncomingItem.svelte';
import MainWindow from '../views/MainWindow.svelte';
import type { AppInfo } from './api';
import { backend } from './test_backend';

const settle = async () => { for (let i = 0; i < 8; i++) { await tick(); await Promise.resolve(); } flushSync(); };
const MAIL = { app: 'mail', name: 'Mail', actions: ['mail.compose', 'app.open'] };
const DOCK = { app: 'dock', name: 'Dock', actions: [] as string[] };

beforeEach(() => resetApp());

describe('link store', () => {
  it('reads the installed applications with the mail application’s unread count', async () => {
    let unread: () => unknown = () => 7;
    backend({ link_apps: () => [{ app: 'talk', name: 'Chat', actions: ['talk.share'] }, MAIL], link_unread: () => unread() });
    await refreshApps();
    expect(linkStore.apps.map((a) => [a.app, a.unread])).toEqual([['talk', null], ['mail', 7]]);
    expect([canHandOff('talk', 'talk.share'), canHandOff('mail', 'talk.share'), canHandOff('calendar', 'calendar.create')]).toEqual([true, false, false]);
    unread = () => { throw 'no answer'; };
    await refreshApps();
    expect(linkStore.apps.find((a) => a.app === 'mail')?.unread).toBeNull();
  });

  it('shows no application when the list cannot be read', async () => {
    backend({ link_apps: () => [MAIL] });
    await refreshApps();
    backend({ link_apps: () => { throw 'gone'; } });
    await refreshApps();
    expect(linkStore.apps).toEqual([]);
  });

  it('keeps the waiting items when a read fails, and reads them again on every link event', async () => {
    let list: unknown = [{ id: 'n1', fromApp: 'mail', title: 'Order', body: '', attachments: [], source: { kind: 'email' }, verified: true }];
    const calls = backend({ link_pending: () => { if (list === null) throw 'busy'; return list; }, link_apps: () => [] });
    const stop = startLink(window);
    await settle();
    expect(linkStore.incoming.map((i) => i.id)).toEqual(['n1']);
    list = null;
    await refreshIncoming();
    expect(linkStore.incoming.map((i) => i.id)).toEqual(['n1']);
    list = [];
    emitLocal('link', null);
    await settle();
    expect(linkStore.incoming).toEqual([]);
    const before = calls.filter(([n]) => n === 'link_apps').length;
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(calls.filter(([n]) => n === 'link_apps').length).toBe(before + 1);
    stop();
  });
});

describe('application rail', () => {
  const note = { app: 'note', name: 'Plumwick', actions: [], unread: 0 };
  it.each([
    ['nothing installed', [], []],
    ['only the dock', [DOCK], []],
    ['others, in the suite’s order, with this application and without the dock', [{ app: 'zzz' }, { app: 'talk' }, DOCK, { app: 'mail' }], ['mail', 'note', 'talk', 'zzz']],
  ])('with %s', (_, installed, want) => {
    expect(railApps(installed.map((a) => ({ ...note, ...a })), note).map((a) => a.app)).toEqual(want);
  });

  it('counts up to 99', () => expect([badgeText(5), badgeText(99), badgeText(100)]).toEqual(['5', '99', '99+']));

  it('marks the window "norail" with only the dock, and starts another application with a click', async () => {
    let apps = [DOCK];
    const calls = backend({ link_apps: () => apps, link_unread: () => 120, link_pending: () => [] });
    seedAccounts({ list: [{ id: 'a1', name: 'Ana', configured: false }], active: 'a1' });
    loadSettings({ settings: { welcomeDone: true } } as unknown as AppInfo);
    seedSidebar({ spaces: [{ id: 's1', kind: 'personal', name: '' }], kids: { 'space:s1': [{ id: 'p1', title: 'Notes' }] } });
    const target = document.createElement('div');
    const c = mount(MainWindow, { target });
    await refreshApps();
    flushSync();
    expect(target.querySelector('.window')?.classList.contains('norail')).toBe(true);
    expect(target.querySelector('.app-rail')).toBeNull();
    apps = [DOCK, MAIL];
    await refreshApps();
    flushSync();
    expect(target.querySelector('.window')?.classList.contains('norail')).toBe(false);
    const rail = target.querySelector('.app-rail')!;
    expect(rail.getAttribute('aria-label')).toBe('QV apps');
    expect([...rail.querySelectorAll('.rail-app[data-app]')].map((b) => b.getAttribute('data-app'))).toEqual(['mail', 'note']);
    expect(rail.querySelector('[data-app="mail"] .rail-badge')?.textContent).toBe('99+');
    (rail.querySelector('[data-app="note"]') as HTMLElement).click();
    (rail.querySelector('[data-app="mail"]') as HTMLElement).click();
    await settle();
    expect(calls.filter(([n]) => n === 'link_launch')).toEqual([['link_launch', { app: 'mail' }]]);
    expect(rail.querySelector('.rail-settings')?.getAttribute('title')).toBe('Settings (Ctrl+,)');
    unmount(c);
  });
});

describe('incoming item', () => {
  it.each([
    ['the stored notebook while it exists', 'p2', 'p2'],
    ['the first notebook once the stored one is gone', 'gone', 'p1'],
    ['the first notebook without a stored one', undefined, 'p1'],
  ])('proposes %s', (_, stored, want) => {
    expect(proposedNotebook([{ id: 'p1' }, { id: 'p2' }], stored)).toBe(want);
  });
  it('proposes a new notebook when there is none', () => expect(proposedNotebook([], 'p1')).toBe(''));

  it.each([
    ['email', 'mail', 'n10_from_app_privacy'], ['web', 'mail', 'n10_priv_web'], ['other', 'talk', 'n10_priv_message'],
    ['other', 'calendar', 'n10_priv_event'], [undefined, 'zzz', 'n10_priv_other'],
  ])('tells the privacy of a %s item from %s', (kind, app, key) => expect(privacyKey(kind, app)).toBe(key));

  it('shows an excerpt without Markdown marks', () => {
    expect(excerpt('# Hi\n\n\n\n> **bold** `code`\n')).toBe('Hi\n\nbold code');
    expect(Array.from(excerpt('é'.repeat(500))).length).toBe(360);
  });

  const item = { id: 'n1', fromApp: 'mail', title: 'Order 4471', body: 'It comes **Tuesday**.', attachments: [{ name: 'bill.pdf', size: 2048 }],
                 source: { kind: 'email', label: 'Shop' }, verified: false };

  function open(handlers: Record<string, (args: any) => unknown> = {}) {
    const calls = backend({ link_accept: () => 'new-page', link_pending: () => [], set_settings: (a) => a.patch, spaces: () => [], ...handlers });
    seedAccounts({ list: [{ id: 'a1', name: 'Ana', configured: false }], active: 'a1' });
    loadSettings({ settings: { fromAppNotebook: 'gone' } } as unknown as AppInfo);
    seedSidebar({ spaces: [{ id: 's1', kind: 'personal', name: '' }],
                  kids: { 'space:s1': [{ id: 'db', title: 'Table', isDb: true }, { id: 'p1', title: 'Work', icon: { emoji: '💼' } }, { id: 'p2', title: 'Home' }] } });
    const target = document.createElement('div');
    document.body.append(target);
    const c = mount(IncomingItem, { target, props: { item } });
    flushSync();
    return { calls, target, close: () => { unmount(c); target.remove(); } };
  }

  it('shows what was sent, warns of an unchecked sender, and creates the page in the chosen notebook', async () => {
    const { calls, target, close } = open();
    expect(target.querySelector('h2')?.textContent).toBe('New page from Quorvex Correo');
    const title = target.querySelector<HTMLInputElement>('#in-title')!;
    expect([title.value, document.activeElement === title]).toEqual(['Order 4471', true]);
    const where = target.querySelector<HTMLSelectElement>('#in-where')!;
    expect([...where.options].map((o) => o.textContent)).toEqual(['💼 Work', 'Home', 'As a new notebook']);
    expect(where.value).toBe('p1');
    expect(target.querySelector('.in-warn')?.textContent).toContain('We couldn’t check which program sent this.');
    expect(target.querySelector('.in-privacy')?.textContent).toContain('The email becomes part of your notes.');
    expect(target.querySelector('.in-files')?.textContent).toContain('bill.pdf');
    where.value = 'p2';
    where.dispatchEvent(new Event('change', { bubbles: true }));
    title.value = '  Order  ';
    title.dispatchEvent(new Event('input'));
    title.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    await settle();
    expect(calls.find(([n]) => n === 'link_accept')).toEqual(['link_accept', { account: 'a1', id: 'n1', parent: { t: 'page', id: 'p2' }, title: 'Order' }]);
    expect(settings.values.fromAppNotebook).toBe('p2');
    expect(nav.route).toEqual({ k: 'page', id: 'new-page', block: undefined });
    expect(toasts.list.at(-1)?.text).toBe('Page created from Quorvex Correo');
    close();
  });

  it('creates with Ctrl+Enter as a new notebook, and cancels with Escape', async () => {
    const { calls, target, close } = open();
    const where = target.querySelector<HTMLSelectElement>('#in-where')!;
    where.value = '';
    where.dispatchEvent(new Event('change', { bubbles: true }));
    where.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    await settle();
    expect(calls.filter(([n]) => n === 'link_accept').map(([, a]) => a.parent)).toEqual([{ t: 'space', id: 's1' }]);
    where.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    expect(calls.filter(([n]) => n === 'link_dismiss')).toEqual([['link_dismiss', { id: 'n1' }]]);
    expect(calls.at(-1)?.[0]).toBe('link_pending');
    close();
  });

  it('shows a failure and keeps the item', async () => {
    const { calls, target, close } = open({ link_accept: () => { throw { code: 'not_found', message: 'no existe p1' }; } });
    (target.querySelector('.btn.primary') as HTMLElement).click();
    await settle();
    expect(toasts.list.at(-1)?.kind).toBe('err');
    expect(calls.some(([n]) => n === 'link_dismiss')).toBe(false);
    expect(nav.route.k).toBe('home');
    close();
  });
});

afterEach(() => { document.body.innerHTML = ''; });
