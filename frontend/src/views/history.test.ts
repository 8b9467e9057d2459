import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { seedAccounts } from '../lib/accounts.svelte';
import { resetApp } from '../lib/app.svelte';
import HistoryDialog from './HistoryDialog.svelte';

let comp: ReturnType<typeof mount> | null = null;
afterEach(() => { if (comp) unmount(comp); comp = null; document.body.innerHTML = ''; });

describe('version history', () => {
  it('lists checkpoints and server versions as the back end gives them and previews the first checkpoint', async () => {
    resetApp();
    const asked: unknown[] = [];
    connect({
      async invoke(name, args) {
        if (name === 'history') return [
          { local: 9, at: 3000, kind: 'close', device: 'this' },
          { server: 4, at: 2000, kind: 'auto', device: 'd2', user: 'u' },
          { local: 7, at: 1000, kind: 'legacy', device: 'this' },
        ];
        if (name === 'version_preview') {
          asked.push(args.local);
          return { title: [{ t: 'Pruning' }], roots: ['a'], blocks: { a: { id: 'a', t: 'h1', text: [{ t: 'Spring' }] } } };
        }
        return null;
      },
      subscribe() {},
    });
    seedAccounts({ active: 'A' });
    const target = document.createElement('div');
    document.body.appendChild(target);
    comp = mount(HistoryDialog, { target, props: { d: { k: 'history', page: 'P' } } });
    for (let i = 0; i < 6; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    const rows = [...target.querySelectorAll<HTMLButtonElement>('.hist-list .list-row')];
    expect(rows.map((r) => r.disabled)).toEqual([false, true, false]);
    expect(rows[2].textContent).toContain('From Plumwick 0.1');
    expect(asked).toEqual([9]);
    expect(target.querySelector('.hist-preview h3')?.textContent).toBe('Pruning');
    expect(target.querySelector('.hist-preview .pre-line')?.textContent).toBe('SPRING');
  });
});
