import { beforeEach, describe, expect, it } from 'vitest';
import { connect } from './bridge';
import { seedAccounts, setSyncStatus, syncNow } from './accounts.svelte';
import { resetApp } from './app.svelte';
import { refreshSidebar, seedSidebar, setRenaming, sidebar, toggleOpen } from './sidebar.svelte';
import { dragState, dropAt, dropOnNotebooks, dropOnRow, hash32, lastSyncText, movePage, notebookLook, saveTitle, syncErrorText, syncPill, tagColor } from './sidebar';
import { dateTime } from './format';
import en from '../i18n/en';
import type { Space, SyncStatus } from './api';
import { toasts } from './toasts.svelte';
import { backend } from './test_backend';

const moves = (calls: [string, any][]) => calls.filter(([n]) => n === 'move_page').map(([, a]) => ({ id: a.id, parent: a.parent, after: a.after }));

beforeEach(() => {
  resetApp();
  seedAccounts({ active: 'A' });
});

describe('looks', () => {
  it('notebooks: stored choice, emoji table, then the hashed colour', () => {
    expect(notebookLook({ 'desk.nb.p': { c: 'rose', i: 'star' } }, 'p', '✈️', 'x')).toEqual({ color: 'rose', icon: 'star', letter: null });
    expect(notebookLook({ 'desk.nb.p': { c: 'rose', i: 'nope' } }, 'p', '', 'x').icon).toBe('notebook');
    expect(notebookLook({}, 'p', { emoji: '✈️' }, 'Trips')).toEqual({ color: 'blue', icon: 'airplane', letter: null });
    const colors = ['violet', 'orange', 'blue', 'rose', 'amber', 'green', 'gray'];
    const h = hash32('page-1');
    const want = colors[((h % 7) + 7) % 7];
    expect(notebookLook({}, 'page-1', '🎸', 'Band')).toEqual({ color: want, icon: null, letter: '🎸' });
    expect(notebookLook({}, 'page-1', '', '  éclair ')).toEqual({ color: want, icon: null, letter: 'É' });
    expect(notebookLook({}, 'page-1', '', '  ')).toEqual({ color: want, icon: 'notebook', letter: null });
  });

  it('tags: the stored colour, else a colour that ignores case', () => {
    expect(tagColor({}, { id: '1', name: 'Work' })).toBe(tagColor({}, { id: '2', name: 'work' }));
    expect(tagColor({ 'desk.tag.1': 'gray' }, { id: '1', name: 'Work' })).toBe('gray');
    // A negative hash still picks an entry.
    const names = ['zzzzzzzzzzzz', 'Ω', 'a'.repeat(50)];
    for (const n of names) expect(['violet', 'rose', 'amber', 'blue', 'green', 'orange']).toContain(tagColor({}, { id: 'x', name: n }));
  });

  it('sync indicator', () => {
    expect(syncPill(undefined, false).pill).toBe('local');
    expect(syncPill({ state: 'offline', pending: 2 }, true).text).toBe('Offline · 2 changes on this PC');
    // The tip is the catalogue's message for the code, never the engine's own (Spanish) text.
    expect(syncPill({ state: 'error', errorCode: 'internal', error: 'falló la base' }, true)).toEqual({ text: 'Sync problem · see Settings', tip: en.sync_cause_other_tip, pill: 'err' });
    expect(syncPill({ state: 'idle' }, true).pill).toBe('ok');
  });

  // Each cause the back end reports is named, with what to do, in the footer's
  // text and in its tip; never the generic "That didn’t work".
  it.each([
    [{ state: 'error', errorCode: 'certificate_mismatch', error: 'server certificate does not match' }, en.sync_cause_cert, en.sync_cause_cert_tip],
    [{ state: 'error', errorCode: 'unauthorized', error: 'unauthorized' }, en.sync_cause_gone, en.sync_cause_gone_tip],
    [{ state: 'error', errorCode: 'device_revoked', error: 'this device was revoked' }, en.sync_cause_revoked, en.sync_cause_revoked_tip],
    [{ state: 'offline', pending: 0 }, 'Offline · 0 changes on this PC', en.sync_cause_offline_tip],
  ] as const)('sync cause %o', (status, text, tip) => {
    const pill = syncPill(status as SyncStatus, true);
    expect(pill.text).toBe(text);
    expect(pill.tip).toBe(tip);
    expect(syncErrorText(status as SyncStatus)).toBe(tip);
    expect(pill.tip).not.toBe(en.err_failed);
  });

  it('the last sync: relative while sync works, its date and time while stopped', () => {
    const at = Date.now() - 5000;
    expect(lastSyncText({ state: 'idle', lastSyncAt: at })).toBe('Last sync Just now');
    expect(lastSyncText({ state: 'idle', lastSyncAt: at }, at + 10 * 60000)).toBe('Last sync 10 min ago');
    for (const state of ['offline', 'error'] as const) expect(lastSyncText({ state, lastSyncAt: at })).toBe(`Last sync ${dateTime(at)}`);
    expect(lastSyncText({ state: 'offline' })).toBe('');
  });

  it('"Sync now" says when its pass could not reach the server, once, and nothing when it worked', async () => {
    resetApp();
    backend({});
    seedAccounts({ active: 'A', list: [{ id: 'A', name: '', configured: true }] });
    const errs = () => toasts.list.filter((t) => t.kind === 'err').map((t) => t.text);
    await syncNow();
    // A status left from before the pass started says nothing.
    setSyncStatus('A', { state: 'offline' });
    expect(errs()).toEqual([]);
    setSyncStatus('A', { state: 'syncing' });
    setSyncStatus('A', { state: 'offline' });
    setSyncStatus('A', { state: 'syncing' });
    setSyncStatus('A', { state: 'offline' });
    expect(errs()).toEqual([en.sync_cause_offline_tip]);
    await syncNow();
    setSyncStatus('A', { state: 'syncing' });
    setSyncStatus('A', { state: 'idle', lastSyncAt: Date.now() });
    expect(errs()).toEqual([en.sync_cause_offline_tip]);
  });
});

describe('dragging', () => {
  it.each([[0, 'before'], [0.27, 'before'], [0.28, 'in'], [0.72, 'in'], [0.73, 'after'], [1, 'after']])('r=%s drops %s', (r, w) => {
    expect(dropAt(r as number)).toBe(w);
  });

  const sibs = [{ id: 'a', title: '' }, { id: 'b', title: '' }, { id: 'c', title: '' }];
  const parent = { t: 'space', id: 's' };

  it('before the first sibling sends after null, before another the previous sibling', async () => {
    const calls = backend({});
    await dropOnRow('c', sibs[0], parent, sibs, 'before');
    await dropOnRow('c', sibs[1], parent, sibs, 'before');
    await dropOnRow('a', sibs[2], parent, sibs, 'after');
    expect(moves(calls)).toEqual([
      { id: 'c', parent, after: null }, { id: 'c', parent, after: 'a' }, { id: 'a', parent, after: 'c' },
    ]);
  });

  it('a page dropped on itself or into itself does nothing', async () => {
    const calls = backend({});
    dragState.id = 'a';
    await dropOnRow('a', sibs[0], parent, sibs, 'in');
    await movePage('a', { t: 'page', id: 'a' }, null, true);
    expect(calls).toEqual([]);
    expect(dragState.id).toBe('');
  });

  it('inside goes after the last other child, loading the list when needed', async () => {
    const lists: Record<string, { id: string; title: string }[]> = {
      b: [{ id: 'x', title: '' }, { id: 'moved', title: '' }],
      d: [{ id: 'moved', title: '' }],
      s: [{ id: 'n1', title: '' }, { id: 'moved', title: '' }],
    };
    const calls = backend({ children: ({ parent }) => lists[parent.id] ?? [] });
    await dropOnRow('moved', { id: 'b', title: '' }, parent, sibs, 'in');
    expect(moves(calls)).toEqual([{ id: 'moved', parent: { t: 'page', id: 'b' }, after: 'x' }]);
    expect(sidebar.open.b).toBe(true);
    seedSidebar({ kids: { 'db:d': lists.d, 'space:s': lists.s } });
    await movePage('moved', { t: 'db', id: 'd' }, null, true);
    await dropOnNotebooks('moved', 's');
    expect(moves(calls).slice(1)).toEqual([
      { id: 'moved', parent: { t: 'db', id: 'd' }, after: null },
      { id: 'moved', parent: { t: 'space', id: 's' }, after: 'n1' },
    ]);
  });

  it('a failed move shows the error and clears the drag', async () => {
    backend({ move_page: () => { throw 'cycle'; } });
    dragState.id = 'a';
    await movePage('a', parent, null);
    expect(toasts.list[0]).toMatchObject({ text: 'That didn’t work', sub: 'cycle' });
    expect(dragState.id).toBe('');
  });
});

describe('renaming', () => {
  it('saves a trimmed new title, and calls nothing for the same title', async () => {
    const calls = backend({});
    setRenaming('p');
    await saveTitle({ id: 'p', title: 'Plan' }, '  Plan ');
    expect(calls).toEqual([]);
    expect(sidebar.renaming).toBe('');
    await saveTitle({ id: 'p', title: 'Plan' }, ' Plan B ');
    expect(calls[0]).toEqual(['set_title', { account: 'A', id: 'p', title: 'Plan B' }]);
  });
});

describe('reading the tree again', () => {
  // Every answer waits until the test lets it go, so answers come in any order.
  function heldBackend() {
    const waiting: { name: string; parent?: string; go: (v: unknown) => void }[] = [];
    connect({
      invoke: (name, args: any) => new Promise((go) => waiting.push({ name, parent: args?.parent?.id, go })),
      subscribe() {},
    });
    const flush = () => new Promise((r) => setTimeout(r, 0));
    // Answers the waiting calls that `pick` chooses, then lets the callers run.
    const answer = async (pick: (c: { name: string; parent?: string }) => boolean, value: (c: { name: string; parent?: string }) => unknown, newest = 0) => {
      await flush();
      const chosen = waiting.filter(pick);
      for (const c of newest ? chosen.slice(-newest) : chosen) { waiting.splice(waiting.indexOf(c), 1); c.go(value(c)); }
      await flush();
    };
    return answer;
  }
  const pear = [{ id: 'pear', title: 'Pear tree' }];
  const spaces = [{ id: 's', kind: 'personal', name: 'Me' }];
  const fill = (c: { name: string }) => (c.name === 'spaces' ? spaces : c.name === 'children' ? [] : null);

  it('keeps a list that was opened while a read was under way', async () => {
    const answer = heldBackend();
    seedSidebar({ kids: { 'space:s': [] } });
    const read = refreshSidebar();
    await answer((c) => c.name !== 'children', fill);
    // The read now waits for its child lists; a row is opened meanwhile.
    const opened = toggleOpen({ id: 'archive' }, true);
    await answer((c) => c.parent === 'archive', () => pear);
    await answer(() => true, fill);
    await Promise.all([read, opened]);
    expect(sidebar.kids['page:archive']).toEqual(pear);
  });

  it('keeps what it shows while the back end is not answering', async () => {
    seedSidebar({ spaces: [...spaces, { id: 't', kind: 'team', name: 'Garden', role: 'owner' }] as Space[], kids: { 'space:s': pear } });
    let up = false;
    connect({
      invoke: async (name) => { if (!up) throw { code: 'offline', message: 'not answering' }; return fill({ name }); },
      subscribe() {},
    });
    await refreshSidebar();
    expect(sidebar.spaces.map((s) => [s.id, s.role])).toEqual([['s', undefined], ['t', 'owner']]);
    expect(sidebar.kids['space:s']).toEqual(pear);
    // Answering again, it is read anew.
    up = true;
    await refreshSidebar();
    expect(sidebar.spaces).toEqual(spaces);
    expect(sidebar.kids['space:s']).toEqual([]);
  });

  it('an older read answered last changes nothing', async () => {
    const answer = heldBackend();
    seedSidebar({ kids: { 'space:s': [], 'page:archive': [] } });
    const older = refreshSidebar();
    await answer((c) => c.name !== 'children', fill);
    const newer = refreshSidebar();
    await answer((c) => c.name !== 'children', fill);
    // The newer read's lists come first (after the move), the older's last.
    await answer((c) => c.name === 'children', (c) => (c.parent === 'archive' ? pear : []), 2);
    await answer(() => true, fill);
    await Promise.all([older, newer]);
    expect(sidebar.kids['page:archive']).toEqual(pear);
  });
});
