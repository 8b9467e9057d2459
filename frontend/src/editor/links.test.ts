// Clicks on links inside the editor's texts: pages open in the interface,
// other links go to the system only with Ctrl or outside editable text.
import { beforeEach, describe, expect, it } from 'vitest';
import { openLinkTarget } from './links';
import { nav } from '../lib/nav.svelte';
import { resetApp } from '../lib/app.svelte';
import { backend } from '../lib/test_backend';

describe('editor links', () => {
  beforeEach(() => resetApp());

  it('opens a page link in the interface on any click, and other links by the system only when asked', async () => {
    const cases: [string, boolean, boolean, { page?: string; system?: string }][] = [
      ['page:P1', true, false, { page: 'P1' }],
      ['page:P2', true, true, { page: 'P2' }],
      ['https://example.org', true, false, {}],
      ['https://example.org', true, true, { system: 'https://example.org' }],
      ['https://example.org', false, false, { system: 'https://example.org' }],
      // Not a page id, and not a scheme the system is handed: nothing.
      ['page:../x', false, false, {}],
    ];
    for (const [href, editable, ctrl, want] of cases) {
      resetApp();
      const calls = backend({});
      const a = document.createElement('a');
      a.setAttribute('data-href', href);
      a.textContent = 'x';
      document.body.appendChild(a);
      const e = new MouseEvent('click', { ctrlKey: ctrl, bubbles: true, cancelable: true });
      Object.defineProperty(e, 'target', { value: a });
      openLinkTarget(e, editable);
      await Promise.resolve();
      const route = nav.route as { k: string; id?: string };
      expect(route.k === 'page' ? route.id : undefined).toBe(want.page);
      expect(calls.filter(([n]) => n === 'open_link').map(([, args]) => args.url)[0]).toBe(want.system);
      expect(e.defaultPrevented).toBe(true);
      a.remove();
    }
  });
});
