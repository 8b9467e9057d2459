// Rules of the general dialogs: reminders, the suggestion box, the version
// preview and the import result.
import { refreshSidebar } from './sidebar.svelte';
import { ac } from './api';
import { errDetail, errMessage, errText, fail } from './errors';
import { msg, msgPlural } from './i18n.svelte';
import { dateTime, isoDay } from './format';
import type { PageRef } from './api';
import { dialogs, openDialog } from './dialog.svelte';
import { type MenuItem } from './overlay.svelte';
import { toast } from './toasts.svelte';
import { openPage } from './nav.svelte';
import { isCancelled, runFileJob } from './filejobs.svelte';

/** The warning of an import report that was stopped by a cancel. */
const IMPORT_CANCELLED = 'importación cancelada';

/** Why a file was skipped, by the code the import gives it. */
const SKIP_REASONS: Record<string, string> = {
  import_unreadable: 'c1_import_unreadable',
  import_empty: 'c1_import_empty',
  import_unsupported: 'c1_import_unsupported',
};

/**
 * One skipped file as the person reads it: its name (the picked path it
 * starts with, else the text before the engine's reason) and why, in the
 * interface language.
 */
function skippedLine(entry: string, code: string | undefined, picked: string[]): string {
  const path = picked.find((p) => entry === p || entry.startsWith(p + ': ')) ?? entry.split(': ')[0];
  const name = path.split(/[\\/]/).filter(Boolean).at(-1) ?? path;
  const key = code ? SKIP_REASONS[code] : undefined;
  return `${name}: ${key ? msg(key) : errText({ code: code || 'error', message: '' })}`;
}

// ---------------------------------------------------------------- reminders

const HOUR = 3600000;

export function laterToday(now: number): number { return now + 3 * HOUR; }

function atNine(now: number, days: number): number {
  const d = new Date(now);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, 9, 0, 0, 0).getTime();
}
export const tomorrowAtNine = (now: number) => atNine(now, 1);
export const nextWeekAtNine = (now: number) => atNine(now, 7);

/** The first text of the "Pick date and time" prompt: tomorrow's local date at 09:00. */
export function pickInitial(now: number): string {
  const d = new Date(now);
  return `${isoDay(new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1))} 09:00`;
}

/** Reads "YYYY-MM-DD HH:MM" as a local time; null when it isn't one. */
export function parsePicked(text: string): number | null {
  const m = /^\s*(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})\s*$/.exec(text.replace(' ', 'T'));
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1).map(Number);
  const date = new Date(y, mo - 1, d, h, mi);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d || h > 23 || mi > 59) return null;
  return date.getTime();
}

async function setReminder(id: string, at: number) {
  try {
    await ac('set_reminder', { id, at });
    toast(msg('reminder_set', dateTime(at)));
  } catch (e) { fail(e); }
}

/** The items of the page menu's "Reminder" submenu for a page. */
export function reminderItems(page: { id: string; reminder?: { at: number } | null }, now = Date.now()): MenuItem[] {
  const items: MenuItem[] = [];
  if (page.reminder?.at) {
    items.push(
      { label: msg('reminder_current', dateTime(page.reminder.at)) },
      { label: msg('reminder_mark_done'), icon: 'checkmark', run: () => { ac('set_reminder_done', { id: page.id, done: true }).catch(fail); } },
      { label: msg('reminder_remove'), icon: 'dismiss', run: () => { ac('set_reminder', { id: page.id, at: null }).catch(fail); } },
      { sep: true },
    );
  }
  items.push(
    { label: msg('reminder_later_today'), icon: 'clock', run: () => void setReminder(page.id, laterToday(now)) },
    { label: msg('reminder_tomorrow'), icon: 'calendar', run: () => void setReminder(page.id, tomorrowAtNine(now)) },
    { label: msg('reminder_next_week'), icon: 'calendar_ltr', run: () => void setReminder(page.id, nextWeekAtNine(now)) },
    {
      label: msg('reminder_pick'), icon: 'calendar_add',
      run: () => {
        openDialog({
          k: 'prompt', title: msg('reminder_pick'), label: 'YYYY-MM-DD HH:MM', value: pickInitial(now), ok: msg('reminder_apply'),
          run: async (text: string) => {
            const at = parsePicked(text);
            if (at !== null) await setReminder(page.id, at);
          },
        });
      },
    },
  );
  return items;
}

// ---------------------------------------------------------------- suggestion box

const EMAIL = /^[^\s@<>,]{1,64}@[^\s@<>,]+\.[^\s@<>,.]{2,}$/;

export function validEmail(text: string): boolean { return EMAIL.test(text.trim()); }

/** The message key of the first problem of a suggestion, or null when it may be sent. */
export function suggestionProblem(text: string, email: string): string | null {
  if (text.trim().length < 3) return 'n16_too_short';
  if (email.trim() && !validEmail(email)) return 'n16_bad_email';
  return null;
}

export function suggestionError(e: unknown): string {
  const text = errMessage(e);
  if (text === 'bad_email') return msg('n16_bad_email');
  if (text === 'too_short') return msg('n16_too_short');
  return errText(e);
}

// ---------------------------------------------------------------- version preview

interface PreviewBlock { type?: string; t?: string; text?: unknown; checked?: boolean; children?: string[]; kids?: string[] }

function plain(text: unknown): string {
  if (typeof text === 'string') return text;
  if (Array.isArray(text)) return text.map((s) => (typeof s === 'string' ? s : s?.text ?? s?.t ?? '')).join('');
  if (text && typeof text === 'object' && 'text' in text) return plain((text as { text: unknown }).text);
  return '';
}

/** A saved version as plain lines, depth first from the roots, two blanks of indent per level. */
export function previewLines(view: { roots?: string[]; blocks?: unknown } | null): string[] {
  if (!view) return [];
  const raw = view.blocks ?? {};
  const blocks: Record<string, PreviewBlock> = Array.isArray(raw)
    ? Object.fromEntries(raw.map((b: PreviewBlock & { id: string }) => [b.id, b]))
    : (raw as Record<string, PreviewBlock>);
  const out: string[] = [];
  const seen = new Set<string>();
  const walk = (ids: string[], depth: number) => {
    for (const id of ids) {
      const b = blocks[id];
      if (!b || seen.has(id)) continue;
      seen.add(id);
      const type = b.type ?? b.t ?? 'text';
      let text = plain(b.text);
      if (type === 'divider') text = '———';
      else if (type.startsWith('h')) text = text.toUpperCase();
      else if (type === 'ul') text = '• ' + text;
      else if (type === 'todo') text = (b.checked ? '☑ ' : '☐ ') + text;
      if (text) out.push('  '.repeat(depth) + text);
      walk(b.children ?? b.kids ?? [], depth + 1);
    }
  };
  walk(view.roots ?? [], 0);
  return out;
}

// ---------------------------------------------------------------- import

/**
 * Sends the chosen paths to the import (as a job that can be cancelled) and
 * reports the result; true when the dialog may close. A cancelled import keeps
 * what it already brought in and leaves the dialog open.
 */
export async function runImport(paths: string[], parent: string | null): Promise<boolean> {
  if (!paths.length) return false;
  const ref: PageRef | null = parent ? { t: 'page', id: parent } : null;
  try {
    const res = await runFileJob('import', (job) => ac('import_files', { paths, parent: ref, job }));
    const pages = res?.pages ?? [];
    // `pages` holds the top pages made (a picked folder is one page); the
    // count is of every page, those below them too.
    const written = res?.pages_written ?? pages.length;
    const skipped = res?.skipped ?? [];
    const codes = res?.skipped_codes ?? [];
    const warnings = (res?.warnings ?? []).filter((w) => w !== IMPORT_CANCELLED);
    const cancelled = (res?.warnings ?? []).includes(IMPORT_CANCELLED);
    await refreshSidebar();
    if (cancelled) toast(msg('c1_import_cancelled'), 'info');
    const open = pages.length ? { label: msg('nd_notify_open'), run: () => openPage(pages[0]) } : undefined;
    if (skipped.length || warnings.length) {
      // An import that skipped or lost something is never told as a success.
      // Skipped files with their reasons, then the files and notes that came
      // in with a warning, by name (the engine's details stay in the report).
      const named = [...skipped.map((s, i) => skippedLine(s, codes[i], paths)),
                     ...new Set(warnings.map((w) => w.split(': ')[0]))];
      const lines = named.slice(0, 3);
      if (named.length > 3) lines.push('…');
      toast(msg('c1_import_problems', written, skipped.length, warnings.length), 'warn', open, 10000,
            lines.join('; ') || undefined);
    } else if (pages.length || !cancelled) {
      toast(msgPlural('c1_imported_pages', written), 'ok', open);
    }
    return !cancelled;
  } catch (e) {
    if (isCancelled(e)) {
      await refreshSidebar();
      toast(msg('c1_import_cancelled'), 'info');
    } else toast(msg('c1_import_failed', errText(e)), 'err', undefined, 10000, errDetail(e) || undefined);
    return false;
  }
}
