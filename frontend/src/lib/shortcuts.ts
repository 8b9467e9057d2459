// The window's global keyboard shortcuts. The first matching row wins.
import { newPage } from './app.svelte';
import { settings } from './settings.svelte';
import { personalSpace, setCollapsed, setRenaming, sidebar } from './sidebar.svelte';
import { flipTheme } from './theme.svelte';
import { cmd } from './api';
import { closeDialog, dialogs, openDialog } from './dialog.svelte';
import { openPalette, togglePalette } from './overlay.svelte';
import { goBack, goForward, nav } from './nav.svelte';

/** The open page's content for the dump key; the page editor plugs in here. */
export let dumpOpenPage: () => unknown = () => null;
export function setDumpSource(f: () => unknown) { dumpOpenPage = f; }

function describe(el: EventTarget | Element | null): string {
  if (!el || !(el instanceof Element)) return 'none';
  const block = el.closest?.('[data-block]');
  return block?.getAttribute('data-block') ?? el.tagName.toLowerCase();
}

function selectionInEditable(): boolean {
  const sel = typeof getSelection === 'function' ? getSelection() : null;
  if (!sel || sel.isCollapsed || !sel.anchorNode) return false;
  const el = sel.anchorNode instanceof Element ? sel.anchorNode : sel.anchorNode.parentElement;
  return !!el?.closest('[contenteditable="true"]');
}

/** Handles one key press; returns true when a shortcut took it. */
export function handleKey(e: KeyboardEvent): boolean {
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key;
  let handled = true;
  let prevent = true;
  if (ctrl && !e.altKey && key.toLowerCase() === 'k') {
    if (selectionInEditable()) handled = false;
    else togglePalette();
  } else if (ctrl && !e.shiftKey && key.toLowerCase() === 'p') {
    openPalette();
  } else if (ctrl && e.shiftKey && key.toLowerCase() === 'n') {
    const s = personalSpace();
    if (s) void newPage({ t: 'space', id: s.id });
  } else if (key === 'F2' && nav.route.k === 'page') {
    setRenaming(nav.route.id);
  } else if (ctrl && !e.shiftKey && key.toLowerCase() === 'n') {
    void newPage();
  } else if (ctrl && key === '\\') {
    setCollapsed(!sidebar.collapsed);
  } else if (ctrl && key === ',') {
    openDialog({ k: 'settings' });
  } else if (ctrl && e.shiftKey && key.toLowerCase() === 'l') {
    flipTheme();
  } else if ((e.altKey && key === 'ArrowLeft') || (ctrl && key === '[')) {
    goBack();
  } else if ((e.altKey && key === 'ArrowRight') || (ctrl && key === ']')) {
    goForward();
  } else if (key === 'Escape' && dialogs.open) {
    closeDialog();
    prevent = false;
  } else if (ctrl && e.altKey && e.shiftKey && key.toLowerCase() === 'd') {
    // Page contents reach the log only while edit debugging is on.
    if (settings.info?.debugEdits) void cmd('ui_log', { level: 'info', message: 'DUMP ' + JSON.stringify(dumpOpenPage()) }).catch(() => {});
    prevent = false;
  } else if (ctrl && key.toLowerCase() === 'q') {
    void cmd('quit').catch(() => {});
  } else {
    handled = false;
  }
  if (handled && prevent) e.preventDefault();
  return handled;
}

export function installShortcuts(target: Window = window) {
  target.addEventListener('keydown', (e) => {
    const handled = handleKey(e);
    if (settings.info?.debugEdits) {
      const line = `KEY ${e.key} target=${describe(e.target)} active=${describe(document.activeElement)} prevented=${e.defaultPrevented}`;
      void cmd('ui_log', { level: 'info', message: line }).catch(() => {});
    }
    return handled;
  });
  target.addEventListener('contextmenu', (e) => {
    const el = e.target instanceof Element ? e.target : null;
    if (el?.closest('input, textarea, [contenteditable="true"], [contenteditable=""]')) return;
    e.preventDefault();
  });
}
