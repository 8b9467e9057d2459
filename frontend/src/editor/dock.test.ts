import { describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { resetApp } from '../lib/app.svelte';
import { seedAccounts } from '../lib/accounts.svelte';
import { toasts } from '../lib/toasts.svelte';
import { overlay } from '../lib/overlay.svelte';
import DockRow from './DockRow.svelte';
import StickyRow from './StickyRow.svelte';

async function settle(n = 6) {
  for (let i = 0; i < n; i++) { await tick(); await Promise.resolve(); }
  flushSync();
}

function recorder(apps: { app: string }[]) {
  seedAccounts({ active: 'A' });
  const calls: [string, any][] = [];
  connect({
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (name === 'link_apps') return apps.map((a) => ({ ...a, name: a.app, actions: [] }));
      if (name === 'sticky_info') return { root: 'R', colors: { N: 'blue' } };
      return null;
    },
    subscribe() {},
  });
  return calls;
}

describe('dock and sticky-note rows', () => {
  it('shows the dock switch only for a docked page or with the dock installed, and tells the dock once', async () => {
    const cases: [boolean, { app: string }[], boolean][] = [
      [false, [], false], [false, [{ app: 'mail' }], false], [false, [{ app: 'dock' }], true], [true, [], true],
    ];
    for (const [docked, apps, shown] of cases) {
      resetApp();
      const calls = recorder(apps);
      const target = document.createElement('div');
      const c = mount(DockRow, { target, props: { id: 'P', docked, onchange: () => {} } });
      await settle();
      expect(!!target.querySelector('.dock input[role="switch"]')).toBe(shown);
      expect(calls.filter(([n]) => n === 'dock_seen').length).toBe(docked ? 1 : 0);
      unmount(c);
    }
  });

  it('toggles the pin, reloads the page and says what happened', async () => {
    resetApp();
    const calls = recorder([{ app: 'dock' }]);
    let reloaded = 0;
    const target = document.createElement('div');
    const c = mount(DockRow, { target, props: { id: 'P', docked: false, onchange: () => { reloaded++; } } });
    await settle();
    expect(target.querySelector('.dock')!.textContent).toContain('Not on the dock');
    (target.querySelector('.dock input') as HTMLInputElement).click();
    await settle();
    expect(calls.find(([n]) => n === 'set_dock')?.[1]).toMatchObject({ id: 'P', on: true });
    expect(reloaded).toBe(1);
    expect(toasts.list.at(-1)).toMatchObject({ text: 'Pinned to the dock' });
    unmount(c);
  });

  it('lists the six colours and sets the chosen one', async () => {
    resetApp();
    const calls = recorder([]);
    const target = document.createElement('div');
    const c = mount(StickyRow, { target, props: { id: 'N', color: 'pink' } });
    flushSync();
    expect(target.querySelector('.sticky-color')!.textContent).toContain('Pink');
    (target.querySelector('.sticky-pick') as HTMLButtonElement).click();
    flushSync();
    const items = overlay.menu!.items;
    expect(items.map((i) => i.label)).toEqual(['Yellow', 'Pink', 'Green', 'Blue', 'Purple', 'Glass']);
    expect(items.find((i) => i.check)?.label).toBe('Pink');
    items[3].run!();
    await settle();
    expect(calls.find(([n]) => n === 'sticky_set_color')?.[1]).toMatchObject({ id: 'N', color: 'blue' });
    expect(calls.some(([n]) => n === 'sticky_info')).toBe(true);  // the sidebar is refreshed
    unmount(c);
  });
});
