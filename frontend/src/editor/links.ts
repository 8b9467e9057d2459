// Clicks on links and page chips inside the editor's texts. A link never
// navigates the window: a link to a page of the workspace opens that page in
// the interface; any other, with Ctrl held or outside editable text, goes to
// the system through `open_link` (allowed schemes only).
import { openLink } from '../lib/api';
import { fail } from '../lib/errors';
import { openPage } from '../lib/nav.svelte';

export function openLinkTarget(e: MouseEvent, editable: boolean) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const chip = t.closest('[data-page]');
  if (chip) {
    e.preventDefault();
    const id = chip.getAttribute('data-page');
    if (id) openPage(id);
    return;
  }
  const a = t.closest('a[data-href]');
  if (!a) return;
  e.preventDefault();
  const url = a.getAttribute('data-href') ?? '';
  // A link to a page of this workspace (as imports make them) opens the page,
  // as a page chip does; it never goes to the system.
  const page = /^page:([0-9A-Za-z_-]+)$/.exec(url);
  if (page) {
    openPage(page[1]);
    return;
  }
  if (e.ctrlKey || e.metaKey || !editable) void openLink(url).catch(fail);
}
