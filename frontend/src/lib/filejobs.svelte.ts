// Long imports and exports as jobs: the interface names each run with its own
// job id, the back end's "file_job" events move its progress row, and Cancel
// asks the back end to stop it at its next step. A job the tab did not start
// (one still running from before a reload) is shown from its events too, and
// can be cancelled the same way; it goes with its last step, or when its
// events stop coming.
import { cmd, listenTo, type FileJobEvent } from './api';
import { errKey, fail } from './errors';
import { msg } from './i18n.svelte';
import { toast } from './toasts.svelte';

export interface FileJob {
  id: string;
  kind: 'import' | 'export';
  phase: string;
  done: number;
  /** Null while the number of steps is unknown. */
  total: number | null;
  cancelling: boolean;
  /** Started elsewhere (before a reload): known from its events only. */
  adopted: boolean;
  /** When its last event came (ms). */
  seen: number;
}

/** How long a job known only from its events stays without one. */
export const ADOPTED_QUIET_MS = 15000;

class FileJobStore {
  list = $state<FileJob[]>([]);
}
const store = new FileJobStore();
export const fileJobs: Readonly<FileJobStore> = store;

let seq = 0;
let unlisten: (() => void) | null = null;
let sweeper: ReturnType<typeof setInterval> | null = null;

function patch(id: string, change: Partial<FileJob>) {
  store.list = store.list.map((j) => (j.id === id ? { ...j, ...change } : j));
}

function drop(id: string) {
  store.list = store.list.filter((j) => j.id !== id);
  if (!store.list.some((j) => j.adopted) && sweeper) { clearInterval(sweeper); sweeper = null; }
}

function onProgress(p: FileJobEvent) {
  if (!p || typeof p.job !== 'string') return;
  const total = typeof p.total === 'number' ? p.total : null;
  const step = { phase: String(p.phase ?? ''), done: Number(p.done) || 0, total, seen: Date.now() };
  const known = store.list.find((j) => j.id === p.job);
  const last = total !== null && step.done >= total;
  if (known) {
    if (known.adopted && last) drop(known.id);
    else patch(known.id, step);
    return;
  }
  if (last) return;
  store.list = [...store.list, { id: p.job, kind: p.kind === 'export' ? 'export' : 'import', cancelling: false, adopted: true, ...step }];
  sweeper ??= setInterval(() => {
    const now = Date.now();
    for (const j of store.list) if (j.adopted && now - j.seen > ADOPTED_QUIET_MS) drop(j.id);
  }, 1000);
}

/** Follows the back end's job events (once, at start-up). */
export function followFileJobs() {
  unlisten ??= listenTo('file_job', onProgress);
}

/** Forgets every job and stops following (tests). */
export function resetFileJobs() {
  unlisten?.();
  unlisten = null;
  if (sweeper) clearInterval(sweeper);
  sweeper = null;
  store.list = [];
}

/** Runs `run` with a fresh job id, showing the job's row until it ends. */
export async function runFileJob<T>(kind: FileJob['kind'], run: (job: string) => Promise<T>): Promise<T> {
  followFileJobs();
  // Unique among this tab's jobs, and most unlikely to meet another tab's.
  const id = `${kind}-${Date.now().toString(36)}-${++seq}-${Math.random().toString(36).slice(2, 8)}`;
  store.list = [...store.list, { id, kind, phase: '', done: 0, total: null, cancelling: false, adopted: false, seen: Date.now() }];
  try {
    return await run(id);
  } finally {
    drop(id);
  }
}

/** How often Cancel is asked again while the back end has not taken up the tab's call yet. */
export const CANCEL_RETRY_MS = 100;

/** Asks the back end to stop the job; the call that runs it then says how it ended. */
export async function cancelFileJob(id: string) {
  patch(id, { cancelling: true });
  try {
    for (;;) {
      const running = await cmd('cancel_file_job', { job: id });
      if (running) return;
      const job = store.list.find((j) => j.id === id);
      // Nothing runs under that id any more: a row known only from events goes.
      if (job?.adopted) drop(id);
      // The tab's own call is not under way in the back end yet (or has just
      // ended): ask again until it is, or until its answer takes the row away.
      if (!job || job.adopted) return;
      await new Promise((r) => setTimeout(r, CANCEL_RETRY_MS));
      if (!store.list.some((j) => j.id === id)) return;
    }
  } catch (e) {
    patch(id, { cancelling: false });
    fail(e);
  }
}

/** The row's text: what the job does and how far it got. */
export function jobText(j: FileJob): { title: string; step: string } {
  const title = msg(j.cancelling ? 'c1_job_cancelling' : j.kind === 'export' ? 'c1_exporting' : 'dbi_importing');
  let step = '';
  if (j.phase === 'read') step = msg('c1_job_read', j.done);
  else if (j.phase === 'write') step = j.total !== null ? msg('c1_job_written_of', j.done, j.total) : msg('c1_job_written', j.done);
  return { title, step };
}

/** Whether a failed import or export is the back end's answer to a cancel. */
export function isCancelled(e: unknown): boolean {
  const key = errKey(e);
  return key === 'c1_import_cancelled' || key === 'c1_export_cancelled';
}

/** Runs an export as a job: `done` after success, a notice when it was cancelled, an error toast when it failed. */
export async function runExport(run: (job: string) => Promise<unknown>, done: () => void): Promise<void> {
  try {
    await runFileJob('export', run);
  } catch (e) {
    if (isCancelled(e)) toast(msg('c1_export_cancelled'), 'info');
    else fail(e);
    return;
  }
  done();
}
