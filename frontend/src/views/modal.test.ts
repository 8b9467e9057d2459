import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { resetApp } from '../lib/app.svelte';
import { dialogs, openDialog } from '../lib/dialog.svelte';
import ConfirmDialog from './ConfirmDialog.svelte';

let target: HTMLElement;
let comp: ReturnType<typeof mount> | null = null;
beforeEach(() => { resetApp(); target = document.createElement('div'); document.body.appendChild(target); });
afterEach(() => { if (comp) unmount(comp); comp = null; target.remove(); });

const key = (el: Element, k: string, shift = false) =>
  el.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey: shift, bubbles: true, cancelable: true }));

describe('dialog frame', () => {
  it('keeps Tab inside, runs the default button on Enter and closes on Escape', async () => {
    let ran = 0;
    openDialog({ k: 'confirm', title: 'Remove device', text: 'Desk', ok: 'Remove device', danger: true, run: () => { ran++; } });
    comp = mount(ConfirmDialog, { target, props: { d: dialogs.open as any } });
    flushSync();
    await tick();
    const box = target.querySelector('[role=dialog]') as HTMLElement;
    expect(box.getAttribute('aria-label')).toBe('Remove device');
    expect(document.activeElement).toBe(box);
    const [cancel, ok] = [...box.querySelectorAll('button')];
    ok.focus();
    key(ok, 'Tab');
    expect(document.activeElement).toBe(cancel);
    key(cancel, 'Tab', true);
    expect(document.activeElement).toBe(ok);
    box.focus();
    key(box, 'Enter');
    await tick();
    await Promise.resolve();
    expect(ran).toBe(1);
    expect(dialogs.open).toBeNull();

    openDialog({ k: 'confirm', title: 'Sign out', ok: 'Sign out…', run: () => { ran++; } });
    unmount(comp);
    comp = mount(ConfirmDialog, { target, props: { d: dialogs.open as any } });
    flushSync();
    key(target.querySelector('[role=dialog]')!, 'Escape');
    expect(dialogs.open).toBeNull();
    expect(ran).toBe(1);
  });
});
