import { beforeEach, describe, expect, it, vi } from 'vitest';
import { connect, toCallError, type Transport } from './bridge';
import { loadLanguage } from './i18n.svelte';
import { accounts, seedAccounts } from './accounts.svelte';
import { app, boot, newPage, onExternal, onTeam, onWs, resetApp, switchAccount } from './app.svelte';
import { avColor, initials } from './avatars.svelte';
import { changes } from './changes.svelte';
import { errText } from './errors';
import { setSetting, settings } from './settings.svelte';
import { refreshSidebar, seedSidebar, sidebar, unwrapped } from './sidebar.svelte';
import { applyTheme, flipTheme, resetTheme, setTheme, theme } from './theme.svelte';
import { dialogs } from './dialog.svelte';
import { toast, toasts } from './toasts.svelte';
import { go, goBack, goForward, nav } from './nav.svelte';

// A back end made of a table of handlers; records every call.
function fakeBackend(handlers: Record<string, (args: any) => unknown>) {
  const calls: [string, any][] = [];
  const t: Transport = {
    async invoke(name, args) {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw `Command ${name} not found`;
      return h(args);
    },
    subscribe() {},
  };
  connect(t);
  return calls;
}

beforeEach(() => {
  vi.useRealTimers();
  resetApp();
});

describe('bridge', () => {
  it('maps plain-text rejections and keeps {code, message}', () => {
    expect(toCallError('boom')).toEqual({ code: 'error', message: 'boom' });
    expect(toCallError({ code: 'read_only', message: 'x' })).toEqual({ code: 'read_only', message: 'x' });
  });

  it('shows the catalogue message of the error code, the back end text as the detail', async () => {
    const { errDetail } = await import('./errors');
    const cases: [unknown, string, string][] = [
      [{ code: 'not_available', message: 'el comando pick_paths no está disponible todavía' }, 'This isn’t available in this version yet', 'el comando pick_paths no está disponible todavía'],
      [{ code: 'not_found', message: 'página no encontrada' }, 'It no longer exists: it may have been deleted or moved', 'página no encontrada'],
      [{ code: 'offline', message: 'The application is not answering' }, 'Plumwick is not answering', ''],
      // The back end answered: a server it asked is away, not the application.
      [{ code: 'offline', message: 'servidor inaccesible', answered: true }, 'The server can\'t be reached right now. Check your connection and try again.', 'servidor inaccesible'],
      [{ code: 'forbidden', message: 'forbidden' }, 'This tab is no longer connected to Plumwick. Open the address it printed when it started.', ''],
      [toCallError('invalid args `id` for command `trash_page`: missing'), 'Plumwick could not do that with what was given', 'invalid args `id` for command `trash_page`: missing'],
      [toCallError('algo falló'), 'That didn’t work', 'algo falló'],
      // Where only the native window can do it, the message says so, in the user's words alone.
      [{ code: 'no_dialog', message: 'no hay pantalla para los diálogos de fichero' }, 'This needs Plumwick’s own window: it can’t be done in a browser tab', ''],
      [{ code: 'no_window', message: 'no hay ventana' }, 'This needs Plumwick’s own window: it can’t be done in a browser tab', ''],
      [{ code: 'not_downloaded', message: 'not downloaded' }, 'This file isn’t on this device yet: it arrives when this device syncs', ''],
      [{ code: 'invalid', message: 'el título no se borra' }, 'Plumwick could not do that with what was given', 'el título no se borra'],
    ];
    for (const [e, text, detail] of cases) {
      expect(errText(e)).toBe(text);
      expect(errDetail(e)).toBe(detail);
    }
    await loadLanguage('fr');
    try {
      expect(errText({ code: 'not_available', message: 'el comando pick_paths no está disponible todavía' })).toBe('Ceci n’est pas encore disponible dans cette version');
    } finally { await loadLanguage('en'); }
  });

  it('ac puts the current account first, an explicit account wins', async () => {
    const calls = fakeBackend({ tags: () => [], spaces: () => [] });
    seedAccounts({ active: 'A' });
    const { ac } = await import('./api');
    await ac('tags');
    await ac('spaces', { account: 'B' });
    expect(calls).toEqual([['tags', { account: 'A' }], ['spaces', { account: 'B' }]]);
  });
});

describe('navigation', () => {
  it('ignores the current route and keeps 51 earlier routes', () => {
    fakeBackend({ path_of: () => [] });
    go({ k: 'home' });
    expect(nav.back).toEqual([]);
    for (let i = 0; i < 60; i++) go({ k: 'tag', id: String(i) });
    expect(nav.back.length).toBe(51);
    go({ k: 'tag', id: '59' });
    expect(nav.back.length).toBe(51);
  });

  it('goes back and forward through both stacks', () => {
    go({ k: 'inbox' });
    go({ k: 'shared' });
    goBack();
    expect(nav.route).toEqual({ k: 'inbox' });
    expect(nav.fwd).toEqual([{ k: 'shared' }]);
    goForward();
    expect(nav.route).toEqual({ k: 'shared' });
    expect(nav.back).toEqual([{ k: 'home' }, { k: 'inbox' }]);
    go({ k: 'trash' });
    expect(nav.fwd).toEqual([]);
    goForward();
    expect(nav.route).toEqual({ k: 'trash' });
  });
});

describe('toasts', () => {
  it('keeps four at most, the fifth pushes out the oldest', () => {
    for (let i = 1; i <= 5; i++) toast(`t${i}`, 'ok', undefined, 0);
    expect(toasts.list.map((t) => t.text)).toEqual(['t2', 't3', 't4', 't5']);
    expect(toasts.list.map((t) => t.id)).toEqual([2, 3, 4, 5]);
  });

  it('removes a toast after its time', () => {
    vi.useFakeTimers();
    toast('bye', 'info', undefined, 1000);
    vi.advanceTimersByTime(999);
    expect(toasts.list.length).toBe(1);
    vi.advanceTimersByTime(1);
    expect(toasts.list.length).toBe(0);
  });
});

describe('workspace notices', () => {
  it('bumps the counter of each page notice\'s kind and refreshes the sidebar for the sticky root', async () => {
    vi.useFakeTimers();
    const calls = fakeBackend({ spaces: () => [], favorites: () => [], tags: () => [], user_prefs: () => ({}),
      sticky_info: () => ({ root: 'S', colors: {} }) });
    seedAccounts({ active: 'A' });
    seedSidebar({ sticky: { root: 'S', colors: {} } });
    onWs({ account: 'A', pages: [{ id: 'S', kind: 'remote' }, { id: 'S', kind: 'peers' }] });
    expect(changes.pages).toEqual({ S: { remote: 1, peers: 1 } });
    await vi.advanceTimersByTimeAsync(150);
    expect(calls.some(([n]) => n === 'spaces')).toBe(true);
  });

  it('who is on the sticky root and its attachments leave the sidebar alone', async () => {
    vi.useFakeTimers();
    const calls = fakeBackend({});
    seedAccounts({ active: 'A' });
    seedSidebar({ sticky: { root: 'S', colors: {} } });
    onWs({ account: 'A', pages: [{ id: 'S', kind: 'peers' }, { id: 'S', kind: 'attachments' }] });
    await vi.advanceTimersByTimeAsync(200);
    expect(calls).toEqual([]);
  });

  it('a plain page change bumps the counter without a sidebar refresh', async () => {
    vi.useFakeTimers();
    const calls = fakeBackend({});
    seedAccounts({ active: 'A' });
    onWs({ account: 'A', pages: [{ id: 'p1', kind: 'stored' }, { id: 'p1', kind: 'stored' }] });
    expect(changes.pages).toEqual({ p1: { stored: 2 } });
    await vi.advanceTimersByTimeAsync(200);
    expect(calls).toEqual([]);
  });

  it('another account only reloads the accounts on team changes', () => {
    const calls = fakeBackend({ accounts_view: () => [] });
    seedAccounts({ active: 'A' });
    onWs({ account: 'B', tree: true, pages: [{ id: 'x', kind: 'stored' }] });
    expect(calls).toEqual([]);
    expect(changes.pages).toEqual({});
    onWs({ account: 'B', team: true });
    expect(calls.map(([n]) => n)).toEqual(['accounts_view']);
  });

  it('team events of another account never show a toast', () => {
    fakeBackend({});
    seedAccounts({ active: 'A' });
    onTeam({ account: 'B', event: { t: 'removedFromSpace', name: 'X' } });
    expect(toasts.list).toEqual([]);
    onTeam({ account: 'A', event: { t: 'removedFromSpace', name: 'Team <b>' } });
    expect(toasts.list[0].text).toBe('You no longer have access to Team <b>');
    expect(changes.team).toBe(1);
  });

  it('names the sharer of a page by the name the account knows, never by the user id', async () => {
    const cases: [unknown, string][] = [
      [{ userId: 'u-1', name: 'Erin' }, 'Erin shared a page with you'],
      [{ userId: 'u-1', name: '', username: 'erin' }, '@erin shared a page with you'],
      [null, 'Someone shared a page with you'],
    ];
    for (const [person, text] of cases) {
      resetApp();
      fakeBackend({ person: ({ user }) => (user === '4dfef033-aa' ? person : null), spaces: () => [], favorites: () => [], tags: () => [], user_prefs: () => ({}), sticky_info: () => ({ root: null, colors: {} }) });
      seedAccounts({ active: 'A' });
      onTeam({ account: 'A', event: { t: 'pageSharedWithMe', by: '4dfef033-aa', doc: 'd' } });
      await vi.waitFor(() => expect(toasts.list.map((t) => t.text)).toEqual([text]));
    }
  });
});

describe('toasts', () => {
  it('shows one failure once, also when two layers report it', async () => {
    const { fail } = await import('./errors');
    fakeBackend({});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const e = { code: 'io', message: 'disco lleno' };
    // The page store reports a failed save and rethrows it; the export that
    // waited for the save reports it again.
    fail(e);
    fail(e);
    expect(toasts.list.map((t) => [t.text, t.sub])).toEqual([[errText(e), 'disco lleno']]);
    // Another failure, even in the same words, is shown again.
    fail({ code: 'io', message: 'disco lleno' });
    expect(toasts.list).toHaveLength(2);
  });
});

describe('external requests', () => {
  it.each([
    ['plumwick:page/abc_1', 'abc_1'],
    ['plumwick://page/x:y-z', 'x:y-z'],
  ])('%s opens the page', (text, id) => {
    fakeBackend({ path_of: () => [] });
    onExternal({ action: 'link', text });
    expect(nav.route).toEqual({ k: 'page', id });
  });

  it.each(['https://example.com', 'plumwick:page/<script>', 'plumwick:pages/x'])('%s opens the team dialog', (text) => {
    onExternal({ action: 'link', text });
    expect(dialogs.open).toEqual({ k: 'team', text });
    expect(nav.route).toEqual({ k: 'home' });
  });
});

describe('sidebar and pages', () => {
  it('does nothing without an account', async () => {
    const calls = fakeBackend({});
    await refreshSidebar();
    expect(calls).toEqual([]);
  });

  it('replaces the children lists with the spaces and the loaded keys, failures as empty', async () => {
    fakeBackend({
      spaces: () => [{ id: 's1', kind: 'personal', name: 'Me' }],
      favorites: () => { throw 'down'; },
      tags: () => [], user_prefs: () => ({}), sticky_info: () => ({ root: null, colors: {} }),
      children: ({ parent }) => { if (parent.id === 'bad') throw 'gone'; return [{ id: `${parent.t}-${parent.id}`, title: '' }]; },
    });
    seedAccounts({ active: 'A' });
    seedSidebar({ kids: { 'page:p1': [], 'page:bad': [{ id: 'old', title: '' }] } });
    await refreshSidebar();
    expect(sidebar.favorites).toEqual([]);
    expect(sidebar.kids).toEqual({
      'space:s1': [{ id: 'space-s1', title: '' }],
      'page:p1': [{ id: 'page-p1', title: '' }],
      'page:bad': [],
    });
    expect(changes.tree).toBe(1);
  });

  it('creates a page in the personal space and opens it', async () => {
    const calls = fakeBackend({ create_page: () => 'new1', children: () => [], path_of: () => [] });
    seedAccounts({ active: 'A' });
    seedSidebar({ spaces: [{ id: 'ps', kind: 'personal', name: '' }] });
    expect(await newPage()).toBe('new1');
    expect(calls[0]).toEqual(['create_page', { account: 'A', parent: { t: 'space', id: 'ps' }, title: '', after: null, icon: null, blocks: null }]);
    expect(nav.route).toEqual({ k: 'page', id: 'new1' });
  });

  it('a failed creation shows the error and returns null', async () => {
    fakeBackend({ create_page: () => { throw { code: 'read_only', message: 'nope' }; } });
    seedAccounts({ active: 'A' });
    expect(await newPage({ t: 'page', id: 'p' })).toBeNull();
    expect(toasts.list[0]).toMatchObject({ kind: 'err', text: 'This can only be read, not changed', sub: 'nope', ms: 8000 });
  });
});

describe('settings and boot', () => {
  it('keeps the local value when saving fails', async () => {
    fakeBackend({ set_settings: () => { throw 'disk full'; } });
    await setSetting('theme', 'dark');
    expect(settings.values.theme).toBe('dark');
    expect(toasts.list[0]).toMatchObject({ text: 'That didn’t work', sub: 'disk full' });
  });

  it('boots with no account and no locked key', async () => {
    const calls = fakeBackend({
      app_info: () => ({ settings: { accent: 'blue', sidebarCollapsed: true }, accounts: [], os: 'linux', keyLocked: [] }),
      avatars_view: () => ({}),
    });
    await boot();
    expect(app.ready).toBe(true);
    expect(accounts.active).toBe('');
    expect(sidebar.collapsed).toBe(true);
    expect(document.documentElement.dataset.accent).toBe('azul');
    expect(calls.map(([n]) => n)).not.toContain('spaces');
  });

  it('chooses the active account only when it exists', async () => {
    fakeBackend({
      app_info: () => ({ settings: {}, accounts: [{ id: 'a1', configured: false, user: 'u1' }, { id: 'a2', configured: true, status: { state: 'idle' } }], active: 'zz', keyLocked: [] }),
      spaces: () => [], favorites: () => [], tags: () => [], user_prefs: () => ({}), sticky_info: () => null,
      inbox: () => [{ read: false }, { read: true }], avatars_view: () => ({}),
    });
    await boot();
    expect(accounts.active).toBe('a1');
    expect(accounts.list[0].userId).toBe('u1');
    expect(accounts.sync).toEqual({ a2: { state: 'idle' } });
    expect(sidebar.sticky).toEqual({ root: null, colors: {} });
  });

  it('comes back after a reload to the page it showed, revealed in the tree, or Home when it is gone', async () => {
    const backend = (gone: boolean) => fakeBackend({
      app_info: () => ({ settings: {}, accounts: [{ id: 'a1', configured: false }], active: 'a1', keyLocked: [] }),
      spaces: () => [{ id: 'S', kind: 'personal', name: '' }], favorites: () => [], tags: () => [], user_prefs: () => ({}),
      sticky_info: () => null, inbox: () => [], avatars_view: () => ({}), children: () => [],
      path_of: ({ id }) => { if (gone) throw { code: 'not_found', message: 'no existe' }; return [{ id: 'NB', spaceId: 'S' }, { id: 'MID' }]; }, // the ancestors, as the back end answers
    });
    backend(false);
    await boot();
    go({ k: 'page', id: 'LEAF', block: 'b1' });
    await new Promise((r) => setTimeout(r, 0));
    const kept = sessionStorage.getItem('plumwick.route');
    for (const gone of [false, true]) {
      resetApp();
      sessionStorage.setItem('plumwick.route', kept!);
      const calls = backend(gone);
      await boot();
      expect(nav.route).toEqual(gone ? { k: 'home' } : { k: 'page', id: 'LEAF' });
      expect(sidebar.open).toEqual(gone ? {} : { NB: true, MID: true });
      if (!gone) expect(calls.filter(([n]) => n === 'children').map(([, a]) => a.parent.id)).toEqual(expect.arrayContaining(['NB', 'MID']));
    }
    // A route kept for another account is not taken.
    resetApp();
    sessionStorage.setItem('plumwick.route', JSON.stringify({ acct: 'other', route: { k: 'trash' } }));
    backend(false);
    await boot();
    expect(nav.route).toEqual({ k: 'home' });
  });
});

describe('a lost event socket', () => {
  it('reads the open page and its presence again once it is back', async () => {
    let reconnect = () => {};
    connect({
      async invoke(name) {
        if (name === 'app_info') return { settings: {}, accounts: [{ id: 'a1', configured: true }], active: 'a1', keyLocked: [] };
        if (name === 'path_of') return [{ id: 'P', spaceId: 'S' }];
        if (name === 'spaces') return [{ id: 'S', kind: 'personal', name: '' }];
        return ['favorites', 'tags', 'inbox', 'children'].includes(name) ? [] : null;
      },
      subscribe(_event, onReconnect) { reconnect = onReconnect; },
    });
    await boot();
    go({ k: 'page', id: 'P' });
    const before = { ...changes.pages };
    reconnect();
    // (Every boot of this file added its hook; each one bumps.)
    for (const k of ['remote', 'peers'] as const) expect(changes.pages.P?.[k] ?? 0).toBeGreaterThan(before.P?.[k] ?? 0);
  });
});

describe('accounts and theme', () => {
  it('switching accounts forgets the tree and the history, then reads the new account', async () => {
    const calls = fakeBackend({
      set_active: () => null, spaces: () => [{ id: 'sB', kind: 'personal', name: '' }], favorites: () => [], tags: () => [],
      user_prefs: () => ({}), sticky_info: () => null, children: () => [], inbox: () => [{ read: false }],
    });
    seedAccounts({ active: 'A' });
    seedSidebar({ kids: unwrapped({ 'page:old': [] }), open: unwrapped({ old: true }) });
    go({ k: 'trash' });
    await switchAccount('B');
    expect(accounts.active).toBe('B');
    expect(nav.route).toEqual({ k: 'home' });
    expect(nav.back).toEqual([]);
    expect(sidebar.open).toEqual({});
    expect(Object.keys(sidebar.kids)).toEqual(['space:sB']);
    expect(calls[0]).toEqual(['set_active', { account: 'B' }]);
    expect(calls.filter(([n]) => n === 'spaces')).toEqual([['spaces', { account: 'B' }]]);
    await vi.waitFor(() => expect(accounts.inboxUnread).toBe(1));
    // The account shown already: nothing is called.
    const before = calls.length;
    await switchAccount('B');
    expect(calls.length).toBe(before);
  });

  it.each([
    // chosen, system dark, shown, flipped to
    ['light', false, 'light', 'dark'],
    ['dark', false, 'dark', 'light'],
    ['system', true, 'dark', 'light'],
    ['system', false, 'light', 'dark'],
  ] as const)('theme %s with the system dark=%s shows %s and flips to %s', (mode, systemDark, shown, flipped) => {
    const calls = fakeBackend({ set_settings: ({ patch }) => ({ ...settings.values, ...patch }) });
    vi.stubGlobal('matchMedia', () => ({ matches: systemDark }));
    try {
      setTheme(mode);
      expect(theme.dark).toBe(shown === 'dark');
      expect(document.documentElement.dataset.theme).toBe(shown);
      flipTheme();
      expect(theme.mode).toBe(flipped);
      expect(document.documentElement.dataset.theme).toBe(flipped);
      expect(calls.map(([, a]) => a.patch)).toEqual([{ theme: mode }, { theme: flipped }]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    // served mode, system dark, shown before the settings answer
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    [undefined, false, 'light'],
  ] as const)('a page served with the mode %s (system dark=%s) shows %s at once', (served, systemDark, shown) => {
    const root = document.documentElement;
    if (served) root.dataset.themeMode = served;
    vi.stubGlobal('matchMedia', () => ({ matches: systemDark }));
    try {
      resetTheme();
      applyTheme();
      expect(root.dataset.theme).toBe(shown);
    } finally {
      delete root.dataset.themeMode;
      vi.unstubAllGlobals();
      resetTheme();
    }
  });
});

describe('dialogs', () => {
  it('a dialog that closes itself late leaves the one opened after it', async () => {
    const { closeDialog, dialogs, openDialog } = await import('./dialog.svelte');
    const first = { k: 'suggest' } as const;
    openDialog(first);
    const second = { k: 'import', parent: null } as const;
    openDialog(second);
    closeDialog(first);
    expect(dialogs.open).toBe(second);
    closeDialog(second);
    expect(dialogs.open).toBeNull();
  });
});

describe('helpers', () => {
  it.each([['Ana María López', 'AL'], ['bob', 'B'], ['  ', '?'], ['élan vital', 'ÉV']])('initials(%s)', (n, r) => {
    expect(initials(n)).toBe(r);
  });

  it('avatar colours follow the 32-bit hash', () => {
    expect(avColor('')).toBe('#0E7C61');
    expect(avColor('a')).toBe('#AE2C77'); // 97 % 8 = 1
    // A long text overflows 32 bits; the result must still be one of the eight.
    expect(['#0E7C61', '#AE2C77', '#5F52CB', '#B63600', '#1164CC', '#935A00', '#037687', '#606369']).toContain(avColor('x'.repeat(100)));
  });
});
