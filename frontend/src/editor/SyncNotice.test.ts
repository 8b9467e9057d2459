import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { seedAccounts, setSyncStatus } from '../lib/accounts.svelte';
import { resetApp } from '../lib/app.svelte';
import { seedSidebar } from '../lib/sidebar.svelte';
import { nav } from '../lib/nav.svelte';
import { toasts } from '../lib/toasts.svelte';
import type { SyncStatus } from '../lib/api';
import PageView from './PageView.svelte';
import { store } from './editor.svelte';

const view = {
  id: 'P', title: [{ t: 'Plan' }], roots: ['b'], tags: [], atts: {}, localAtts: [],
  blocks: { b: { id: 'b', t: 'p', text: [{ t: 'hello' }] } },
  canUndo: false, canRedo: false, readOnly: true, spaceId: 'team',
};
const refusedAs = (code: string): SyncStatus => ({
  state: 'idle', refused: [{ page: 'P', space: 'team', title: 'Plan', reason: `${code}: why`, code, changes: 2 }],
});

let comp: ReturnType<typeof mount> | null = null;
let target: HTMLElement;
afterEach(() => { if (comp) unmount(comp); comp = null; target?.remove(); });

async function settle() { for (let i = 0; i < 6; i++) await tick(); flushSync(); }

describe('the sync notice of a page', () => {
  it('shows above the page text while the status names the page, and copies a page that cannot be sent', async () => {
    resetApp();
    const calls: [string, any][] = [];
    let answer: (v: unknown) => void = () => {};
    connect({
      invoke: (name, args) => {
        calls.push([name, args]);
        if (name === 'page_open') return Promise.resolve(view);
        if (name === 'duplicate_page') return new Promise((r) => { answer = r; });
        if (name === 'peers') return Promise.resolve([]);
        return Promise.resolve(null);
      },
      subscribe() {},
    });
    seedAccounts({ active: 'A', list: [{ id: 'A', name: 'Ana', configured: true, userId: 'ME' }] });
    seedSidebar({ spaces: [{ id: 'me', kind: 'personal', name: 'Personal' }, { id: 'team', kind: 'team', name: 'Garden' }] });
    target = document.createElement('div');
    document.body.appendChild(target);
    comp = mount(PageView, { target, props: { id: 'P' } });
    await settle();
    const notices = () => [...target.querySelectorAll<HTMLElement>('[data-sync-notice]')];
    expect(notices()).toEqual([]);

    // Each state of the status, as events bring it.
    const states: [SyncStatus, string[], boolean][] = [
      [refusedAs('role_forbidden'), ['The last edits of this page could not be sent: you may no longer edit in this space. They stay on this device.'], true],
      [refusedAs('unknown_doc'), ['The last edits of this page could not be sent: the page was moved or deleted on the server. They stay on this device.'], false],
      [{ state: 'idle', unsynced: [{ space: 'team', doc: 'P', reason: 'x', code: 'author_may_not_write' }] },
        ['This page could not be brought up to date with the other devices: a change came from someone who may not edit it.'], false],
      [{ state: 'offline', refused: [{ ...refusedAs('x').refused![0], page: 'Q' }], unsynced: [{ space: 'team', doc: 'Q', reason: 'x' }] }, [], false],
    ];
    for (const [status, texts, copy] of states) {
      setSyncStatus('A', status);
      flushSync();
      expect(notices().map((n) => n.textContent?.replace('Copy to a page you can edit', '').trim())).toEqual(texts);
      expect(!!target.querySelector('[data-sync-notice] button')).toBe(copy);
    }

    // In the page's column, above its title.
    setSyncStatus('A', refusedAs('forbidden'));
    flushSync();
    const bar = notices()[0];
    expect(bar.parentElement?.classList.contains('page-body')).toBe(true);
    expect(bar.compareDocumentPosition(target.querySelector('.page-title')!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    // One copy for two clicks; it opens and says where it went.
    const button = bar.querySelector('button')!;
    button.click();
    await settle();
    button.click();
    await settle();
    expect(button.disabled).toBe(true);
    answer('copy-1');
    await settle();
    expect(calls.filter((c) => c[0] === 'duplicate_page').map((c) => c[1]))
      .toEqual([{ account: 'A', id: 'P', withChildren: false, parent: { t: 'space', id: 'me' } }]);
    expect(nav.route).toEqual({ k: 'page', id: 'copy-1' });
    expect(toasts.list.map((t) => t.text)).toContain('Copied with your edits to Notebooks');
    expect(store.page.id).toBe('P');
  });
});
