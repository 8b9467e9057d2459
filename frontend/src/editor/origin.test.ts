// The source row of a page sent by another application.
import { describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { resetApp } from '../lib/app.svelte';
import { toasts } from '../lib/toasts.svelte';
import { originIcon, originText } from './origin';
import OriginRow from './OriginRow.svelte';

const now = new Date(2026, 5, 1).getTime();
const at = new Date(2026, 2, 4, 10).getTime();

describe('page origin', () => {
  it.each([
    ['the label and the item’s own date', { label: 'Standup', date: '2026-01-05T09:00:00', at }, 'Standup · Jan 5'],
    ['the time the page was made without an own date', { label: 'Standup', at }, 'Standup · Mar 4'],
    ['a date that is no date falls back to that time', { label: 'Standup', date: 'soon', at }, 'Standup · Mar 4'],
    ['who sent the e-mail without a label', { from: 'ana@example.com', at }, 'E-mail from ana@example.com · Mar 4'],
    ['an e-mail from nobody named', { label: '  ' }, 'E-mail'],
  ])('reads %s', (_, origin, text) => {
    expect(originText(origin, now)).toBe(text);
  });

  it('shows the sending application’s icon, and a generic one for an unknown application', () => {
    expect([originIcon({ app: 'mail' }), originIcon({ app: 'calendar' }), originIcon({ app: 'zzz' }), originIcon({})]).toEqual(['mail', 'calendar_ltr', 'apps', 'apps']);
  });

  it('opens the original in the application that sent it, and says so when that fails', async () => {
    resetApp();
    const calls: [string, any][] = [];
    let fails = false;
    connect({
      invoke: async (name, args) => {
        calls.push([name, args]);
        if (name === 'link_apps') return [{ app: 'mail', name: 'Post', actions: [] }];
        if (name === 'link_open_back' && fails) throw 'the application is gone';
        return null;
      },
      subscribe() {},
    });
    const target = document.createElement('div');
    const link = { app: 'mail', id: 'm1' };
    const c = mount(OriginRow, { target, props: { origin: { app: 'mail', label: 'Invoice', link } } });
    for (let i = 0; i < 6; i++) { await tick(); await Promise.resolve(); }
    flushSync();
    const button = target.querySelector('.open-back') as HTMLButtonElement;
    expect(button.textContent).toBe('Open in Post');
    button.click();
    await tick();
    expect(calls.at(-1)).toEqual(['link_open_back', { link }]);
    fails = true;
    button.click();
    for (let i = 0; i < 4; i++) { await tick(); await Promise.resolve(); }
    expect(toasts.list.at(-1)).toMatchObject({ kind: 'err', text: 'Couldn’t open the original. Is the app still installed?' });
    unmount(c);
    // Without a way back there is no button.
    const plain = mount(OriginRow, { target, props: { origin: { app: 'mail', label: 'Invoice' } } });
    flushSync();
    expect(target.querySelector('.open-back')).toBeNull();
    unmount(plain);
  });
});
