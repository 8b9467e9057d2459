import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { seedAccounts } from '../lib/accounts.svelte';
import { resetApp } from '../lib/app.svelte';
import SettingsDialog from './SettingsDialog.svelte';
import { dialogs, openDialog } from '../lib/dialog.svelte';
import { toasts } from '../lib/toasts.svelte';
import { loadSettings } from '../lib/settings.svelte';
import { seedSidebar } from '../lib/sidebar.svelte';
import { nav } from '../lib/nav.svelte';

let target: HTMLElement;
let comp: ReturnType<typeof mount> | null = null;
const calls: [string, any][] = [];

beforeEach(() => {
  resetApp();
  calls.length = 0;
  connect({ async invoke(name, args) {
    calls.push([name, args]);
    return name === 'set_settings' ? null : name === 'duplicate_page' ? 'copy-1' : [];
  }, subscribe() {} });
  target = document.createElement('div');
  document.body.appendChild(target);
});
afterEach(() => { if (comp) unmount(comp); comp = null; target.remove(); });

describe('settings dialog', () => {
  it('opens a local account on "Server & sync" and asks nothing of the account', async () => {
    seedAccounts({ active: 'L', list: [{ id: 'L', name: '', configured: false }] });
    openDialog({ k: 'settings' });
    comp = mount(SettingsDialog, { target, props: { d: dialogs.open } });
    flushSync();
    await tick();
    expect(target.querySelector('[data-tab].on')?.getAttribute('data-tab')).toBe('sync');
    expect(target.textContent).toContain('No server');
    expect(calls.map((c) => c[0])).not.toContain('devices');
    expect(calls.map((c) => c[0])).not.toContain('directory_state');
  });

  it('offers profile photos only in the formats the photo reader decodes', async () => {
    seedAccounts({ active: 'L', list: [{ id: 'L', name: 'Ana', configured: false }] });
    openDialog({ k: 'settings', tab: 'account' });
    comp = mount(SettingsDialog, { target, props: { d: dialogs.open } });
    flushSync();
    for (let i = 0; i < 4; i++) await tick();
    const add = [...target.querySelectorAll('button')].find((b) => b.textContent?.includes('Add a photo'))!;
    add.click();
    for (let i = 0; i < 4; i++) await tick();
    const pick = calls.find((c) => c[0] === 'pick_paths');
    expect(pick?.[1].req.extensions).toEqual(['png', 'jpg', 'jpeg', 'webp', 'bmp']);
  });

  it('names each page the server refused or sync could not bring up to date, in words, and copies a refused one', async () => {
    seedAccounts({
      active: 'A',
      list: [{ id: 'A', name: 'Ana', configured: true, server: 'https://sync.example' }],
      sync: { A: { state: 'idle', pending: 0, refused: [
        { page: 'p1', space: 's1', title: 'Plan', reason: 'role_forbidden: role does not allow this', code: 'role_forbidden', changes: 3 },
        { page: 'p2', space: 's1', title: '', reason: 'doc_deleted', changes: 1 }],
      unsynced: [{ space: 's1', doc: 'p3', reason: 'the server no longer serves one of its changes', code: 'change_missing', title: 'Notas' }] } },
    });
    seedSidebar({ spaces: [{ id: 'me', kind: 'personal', name: 'Personal' }, { id: 's1', kind: 'team', name: 'Garden' }] });
    openDialog({ k: 'settings', tab: 'sync' });
    comp = mount(SettingsDialog, { target, props: { d: dialogs.open } });
    flushSync();
    await tick();
    const rows = [...target.querySelectorAll('[data-refused], [data-unsynced]')].map((r) => r.textContent?.trim());
    expect(rows).toEqual([
      'Plan 3 changes were not accepted (you may no longer edit in this space); they stay on this device Copy to a page you can edit',
      'Untitled 1 change was not accepted (the page was moved or deleted on the server); it stays on this device',
      'Notas Could not be brought up to date with the other devices (a change from another device never arrived)',
    ]);
    // The server's own words stay at hand, not in the row.
    expect(target.querySelector('[data-refused="p1"] .muted')?.getAttribute('title')).toBe('role_forbidden: role does not allow this');

    target.querySelector<HTMLButtonElement>('[data-refused="p1"] button')!.click();
    for (let i = 0; i < 6; i++) await tick();
    expect(calls.filter((c) => c[0] === 'duplicate_page').map((c) => c[1]))
      .toEqual([{ account: 'A', id: 'p1', withChildren: false, parent: { t: 'space', id: 'me' } }]);
    expect(nav.route).toEqual({ k: 'page', id: 'copy-1' });
    expect(toasts.list.map((t) => t.text)).toContain('Copied with your edits to Notebooks');
    expect(dialogs.open).toBeNull();
  });

  it('stores the title bar choice without touching the window, and says when it applies', async () => {
    seedAccounts({ active: 'L', list: [{ id: 'L', name: 'Ana', configured: false }] });
    openDialog({ k: 'settings', tab: 'appearance' });
    comp = mount(SettingsDialog, { target, props: { d: dialogs.open } });
    flushSync();
    const selects = [...target.querySelectorAll('select')];
    const titlebar = selects.find((s) => [...s.options].some((o) => o.value === 'integrated'))!;
    titlebar.value = 'integrated';
    titlebar.dispatchEvent(new Event('change', { bubbles: true }));
    for (let i = 0; i < 4; i++) await tick();
    expect(calls).toContainEqual(['set_settings', { patch: { titlebar: 'integrated' } }]);
    expect(calls.some((c) => c[0].startsWith('plugin:window|'))).toBe(false);
    expect(toasts.list.at(-1)?.text).toBe('Applies the next time Plumwick starts');
  });

  it('shows, before any choice, the title bar the window draws', async () => {
    seedAccounts({ active: 'L', list: [{ id: 'L', name: 'Ana', configured: false }] });
    for (const [custom, shown] of [[true, 'integrated'], [false, 'system']] as const) {
      loadSettings({ os: 'linux', customTitlebar: custom, settings: {} } as any);
      openDialog({ k: 'settings', tab: 'appearance' });
      comp = mount(SettingsDialog, { target, props: { d: dialogs.open } });
      flushSync();
      const titlebar = [...target.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.value === 'integrated'))!;
      expect(titlebar.value).toBe(shown);
      unmount(comp);
      comp = null;
    }
    loadSettings(null);
  });
});
