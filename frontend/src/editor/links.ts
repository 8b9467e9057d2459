// Clicks on links and page chips inside the editor's texts. A link never
// navigates the window: with Ctrl held, or outside editable text, it goes to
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
  if (e.ctrlKey || e.metaKey || !editable) {
    const url = a.getAttribute('data-href') ?? '';
    void openLink(url).catch(fail);
  }
}
