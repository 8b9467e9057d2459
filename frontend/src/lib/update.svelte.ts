// The update store: the back end's update state as the title bar and settings show it.
import { i18n, msg } from './i18n.svelte';
import { cmd } from './api';
import { fail } from './errors';
import type { UpdateRecord } from './api';

export const updateStore = $state({
  state: 'idle' as string,
  version: '',
  notes: '',
  busy: false,
  checkedAt: 0 as number | undefined,
  raw: null as UpdateRecord | null,
  dismissed: false,
});

export function updateText(r: UpdateRecord): string {
  switch (r.state) {
    case 'checking': return msg('nd9_up_checking');
    case 'upToDate': return msg('nd9_up_up_to_date');
    case 'available': return msg('nd9_up_available', r.version ?? '');
    case 'downloading': {
      const base = msg('nd9_up_downloading', r.version ?? '');
      return r.total ? `${base} ${Math.round(((r.done ?? 0) / r.total) * 100)} %` : base;
    }
    case 'ready': return msg('nd9_up_ready', r.version ?? '');
    case 'failed': {
      const e = (r.error ?? '').toLowerCase();
      if (e.includes('firma') || e.includes('signature')) return msg('nd9_up_err_signature');
      if (e.includes('descarga') || e.includes('sha')) return msg('nd9_up_err_download');
      if (e.includes('conect') || e.includes('connect') || e.includes('dns')) return msg('nd9_up_err_offline');
      return msg('nd9_up_err_feed');
    }
    default: return msg('nd9_up_never_checked');
  }
}

/** The About tab's line, in the language chosen now (not the one of the moment the state came). */
export function updateLine(): string {
  return updateStore.raw ? updateText(updateStore.raw) : '';
}

export function applyUpdateState(r: UpdateRecord | null) {
  if (!r) return;
  updateStore.raw = r;
  updateStore.state = r.state;
  updateStore.busy = r.state === 'checking' || r.state === 'downloading';
  if (r.state === 'upToDate') updateStore.checkedAt = r.at;
  if (r.state === 'available') {
    updateStore.version = r.version ?? '';
    updateStore.notes = r.notes ?? '';
  }
}

export async function refreshUpdate() {
  try { applyUpdateState(await cmd('update_state')); } catch { /* shown as not checked */ }
}

export async function checkUpdate() {
  updateStore.busy = true;
  try { applyUpdateState(await cmd('update_check', { lang: i18n.lang })); } catch (e) { fail(e); }
  updateStore.busy = updateStore.raw?.state === 'downloading';
}

export async function installUpdate() {
  const r = updateStore.raw;
  if (r?.state === 'available' && !r.kind && r.page) {
    try { await cmd('open_link', { url: r.page }); } catch (e) { fail(e); }
    return;
  }
  updateStore.busy = true;
  try { await cmd('update_install'); } catch (e) { fail(e); }
  updateStore.busy = false;
}
