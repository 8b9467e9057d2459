import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { seedAccounts } from '../lib/accounts.svelte';
import { phraseJob } from '../lib/account.svelte';
import { resetApp } from '../lib/app.svelte';
import SettingsDialog from './SettingsDialog.svelte';
import { dialogs, openDialog } from '../lib/dialog.svelte';
import { toasts } from '../lib/toasts.svelte';

let target: HTMLElement;
let comp: ReturnType<typeof mount> | null = null;
let calls: [string, any][] = [];
const DAY = 86_400_000;
const device = (id: string, current: boolean) => ({ id, name: `Device ${id}`, platform: id === 'phone' ? 'android' : 'linux', current, createdAt: Date.now() - DAY, lastSeenAt: Date.now() - 60_000 });

function backend(handlers: Record<string, (args: any) => unknown>) {
  calls = [];
  connect({
    async invoke(name, args) {
      calls.push([name, args]);
      if (name in handlers) return handlers[name](args);
      if (name === 'directory_state' || name === 'avatars_view') throw { code: 'not_available', message: 'x' };
      return null;
    },
    subscribe() {},
  });
}
const asked = (name: string) => calls.filter((c) => c[0] === name);
const settle = async () => { for (let i = 0; i < 6; i++) { flushSync(); await tick(); await Promise.resolve(); } };

function open(d: Parameters<typeof openDialog>[0]) {
  openDialog(d);
  comp = mount(SettingsDialog, { target, props: { d: dialogs.open as any } });
}

beforeEach(() => {
  resetApp();
  target = document.createElement('div');
  document.body.appendChild(target);
});
afterEach(() => { if (comp) unmount(comp); comp = null; target.remove(); });

const connected = () => seedAccounts({ active: 'A', list: [{ id: 'A', name: 'Ana', configured: true, server: 'https://s' }] });

describe('account tab', () => {
  it('lists the devices, offers Remove only on the others and revokes through a confirmation', async () => {
    connected();
    backend({ devices: () => [device('pc', true), device('phone', false)] });
    open({ k: 'settings', tab: 'account' });
    await settle();
    const rows = [...target.querySelectorAll('[data-device]')];
    expect(rows.map((r) => r.getAttribute('data-device'))).toEqual(['Device pc', 'Device phone']);
    expect(rows[0].textContent).toContain('This PC');
    expect(rows[0].textContent).not.toContain('Remove');
    expect(target.textContent).toContain('2 devices');
    (rows[1].querySelector('button') as HTMLButtonElement).click();
    expect(dialogs.open?.k).toBe('confirm');
    await (dialogs.open as any).run();
    expect(asked('revoke_device')[0][1]).toEqual({ account: 'A', device: 'phone' });
    expect(dialogs.open).toEqual({ k: 'settings', tab: 'account' });
  });

  it('saves the user name without its "@", removes it when empty, and names a refused one in the catalogue words', async () => {
    connected();
    let answer: (a: any) => unknown = (a) => ({ username: a.op.name, nextChangeAt: null, supported: true });
    backend({
      directory_state: () => ({ mine: { username: 'ana', nextChangeAt: null, supported: true }, contacts: [] }),
      team_op: (a) => answer(a),
    });
    open({ k: 'settings', tab: 'account' });
    await settle();
    const row = target.querySelector('[data-username-row]')!;
    expect(row.textContent).toContain('@ana · people can invite you with this name');
    const field = row.querySelector('input') as HTMLInputElement;
    const save = async (text: string) => {
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      (row.querySelector('button') as HTMLButtonElement).click();
      await settle();
    };
    await save(' @ana.b ');
    expect(asked('team_op').at(-1)![1].op).toEqual({ op: 'setUsername', name: 'ana.b' });
    expect(toasts.list.at(-1)!.text).toBe('Your username is now @ana.b');
    await save('  ');
    expect(asked('team_op').at(-1)![1].op).toEqual({ op: 'setUsername', name: null });
    expect(toasts.list.at(-1)!.text).toBe('Username removed');
    expect(row.textContent).toContain('Choose a @username so people can invite you');
    answer = () => { throw { code: 'username_taken', message: 'username_taken: username taken' }; };
    await save('bob');
    expect(toasts.list.at(-1)!.text).toBe('That username is taken. Choose another one.');
  });

  it('turns the user-name field off where the server has no user names', async () => {
    connected();
    backend({ directory_state: () => ({ mine: { username: null, supported: false }, contacts: [] }) });
    open({ k: 'settings', tab: 'account' });
    await settle();
    const row = target.querySelector('[data-username-row]')!;
    expect(row.textContent).toContain("This server doesn't support usernames yet");
    expect((row.querySelector('input') as HTMLInputElement).disabled).toBe(true);
  });

  it('shows no Remove button when this PC is the only device', async () => {
    connected();
    backend({ devices: () => [device('pc', true)] });
    open({ k: 'settings', tab: 'account' });
    await settle();
    expect(target.querySelectorAll('[data-device]').length).toBe(1);
    expect([...target.querySelectorAll('[data-devices] button')].map((b) => b.textContent)).toEqual(['Rename']);
  });

  it('opens a local account without devices, pairing or phrase, even when pairing is asked', async () => {
    seedAccounts({ active: 'L', list: [{ id: 'L', name: '', configured: false }] });
    backend({});
    open({ k: 'settings', tab: 'account', pair: true });
    await settle();
    expect(target.querySelector('[data-pairing]')).toBeNull();
    expect(target.querySelector('[data-devices]')).toBeNull();
    expect(asked('pairing_payload')).toEqual([]);
    expect(asked('devices')).toEqual([]);
    expect(target.textContent).toContain('It stays on this PC until you connect a server.');
  });

  it('makes a pairing code when asked, keeps its text folded, and dims it once it expires', async () => {
    connected();
    let expiresAt = Date.now() + 600_000;
    backend({ devices: () => [device('pc', true)], pairing_payload: () => ({ text: 'plumwick:pair:SECRET', expiresAt }), qr_svg: () => '<svg data-qr></svg>' });
    open({ k: 'settings', tab: 'account', pair: true });
    await settle();
    const box = target.querySelector('[data-pairing]')!;
    expect(box).not.toBeNull();
    expect(asked('qr_svg')[0][1]).toEqual({ text: 'plumwick:pair:SECRET' });
    expect(box.querySelector('[data-left]')?.textContent).toMatch(/Valid for (10:00|9:59)/);
    expect(box.textContent).not.toContain('plumwick:pair:SECRET');
    (box.querySelector('summary') as HTMLElement).click();
    (box.querySelector('details') as HTMLDetailsElement).open = true;
    box.querySelector('details')!.dispatchEvent(new Event('toggle'));
    await settle();
    expect(box.querySelector('[data-code]')?.textContent).toBe('plumwick:pair:SECRET');

    // An expired code: the picture is dimmed and another code is offered.
    unmount(comp!);
    expiresAt = Date.now() - 1000;
    comp = mount(SettingsDialog, { target, props: { d: { k: 'settings', tab: 'account', pair: true } } });
    await settle();
    expect(target.querySelector('.qr')?.classList.contains('expired')).toBe(true);
    expect(target.textContent).toContain('The code has expired. Close and create a new one.');
    expect(target.textContent).toContain('Create another code');
  });

  it('checks a phrase and shows a new phrase only after a click, forgetting it when the tab closes', async () => {
    connected();
    backend({ devices: () => [device('pc', true)], check_phrase: (a) => a.phrase === 'good phrase', change_phrase: () => 'NEW1 NEW2' });
    open({ k: 'settings', tab: 'account' });
    await settle();
    const field = target.querySelector('input[type=password]') as HTMLInputElement;
    const check = [...target.querySelectorAll('button')].find((b) => b.textContent === 'Check')!;
    for (const [typed, said] of [['  good phrase ', 'Correct: this phrase unlocks your account.'], ['bad', 'That phrase doesn’t unlock this account.']]) {
      field.value = typed;
      field.dispatchEvent(new Event('input'));
      await settle();
      check.click();
      await settle();
      expect(target.textContent).toContain(said.replace('’', "'"));
    }
    expect(asked('check_phrase')[0][1]).toEqual({ account: 'A', phrase: 'good phrase' });

    [...target.querySelectorAll('button')].find((b) => b.textContent === 'Create a new phrase')!.click();
    expect(dialogs.open?.k).toBe('confirm');
    await (dialogs.open as any).run();
    await settle();
    expect(phraseJob.phrase).toBe('NEW1 NEW2');
    expect(target.textContent).not.toContain('NEW1 NEW2');
    (target.querySelector('[data-new-phrase] [data-reveal]') as HTMLButtonElement).click();
    await settle();
    expect([...target.querySelectorAll('[data-new-phrase] code span')].map((s) => s.textContent)).toEqual(['NEW1', 'NEW2']);
    unmount(comp!);
    comp = null;
    expect(phraseJob.phrase).toBe('');
  });
});
