// Imports and exports as jobs: the id sent with the call, the row the job's
// events move, Cancel, and how each ending is told.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { ac } from './api';
import { connect, emitLocal } from './bridge';
import { seedAccounts } from './accounts.svelte';
import { resetApp } from './app.svelte';
import { runImport } from './dialogs';
import { ADOPTED_QUIET_MS, CANCEL_RETRY_MS, fileJobs, followFileJobs, runExport } from './filejobs.svelte';
import { toasts } from './toasts.svelte';
import FileJobs from '../views/FileJobs.svelte';

type Handler = (args: any) => unknown;
function backend(handlers: Record<string, Handler>) {
  const calls: [string, any][] = [];
  connect({
    async invoke(name, args) {
      calls.push([name, args]);
      return handlers[name]?.(args) ?? null;
    },
    subscribe() {},
  });
  return calls;
}

/** A promise settled from outside, standing for a slow back end. */
function later<T>() {
  let resolve!: (v: T) => void, reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => { resolve = a; reject = b; });
  return { promise, resolve, reject };
}

let target: HTMLElement;
let view: ReturnType<typeof mount>;
const settle = async () => { for (let i = 0; i < 6; i++) { await tick(); await Promise.resolve(); } flushSync(); };
const rows = () => [...target.querySelectorAll('.file-job')].map((r) => ({
  text: [...r.querySelectorAll('b, .tsub')].map((e) => e.textContent).join(' | '),
  bar: r.querySelector('progress')?.getAttribute('value') ?? null,
}));

beforeEach(() => {
  resetApp();
  seedAccounts({ active: 'A' });
  target = document.createElement('div');
  document.body.appendChild(target);
  view = mount(FileJobs, { target });
});
afterEach(() => {
  unmount(view);
  target.remove();
  vi.useRealTimers();
});

describe('file jobs', () => {
  it('an import shows its progress, can be cancelled, and keeps what it brought in', async () => {
    const answer = later<unknown>();
    const calls = backend({ import_files: () => answer.promise, cancel_file_job: () => true });
    const done = runImport(['/notes'], null);
    await settle();
    const job = calls.find((c) => c[0] === 'import_files')![1].job;
    expect(job).toMatch(/^import-/);
    expect(rows()).toEqual([{ text: 'Importing…', bar: null }]);

    emitLocal('file_job', { job, kind: 'import', phase: 'read', done: 12, total: null });
    await settle();
    expect(rows()).toEqual([{ text: 'Importing… | Files read: 12', bar: null }]);
    emitLocal('file_job', { job, kind: 'import', phase: 'write', done: 3, total: 8 });
    await settle();
    expect(rows()).toEqual([{ text: 'Importing… | Pages written: 3 of 8', bar: '3' }]);

    (target.querySelector('.file-job button') as HTMLButtonElement).click();
    await settle();
    expect(calls.find((c) => c[0] === 'cancel_file_job')![1]).toEqual({ job });
    expect(rows()[0].text).toMatch(/^Cancelling…/);
    expect((target.querySelector('.file-job button') as HTMLButtonElement).disabled).toBe(true);

    answer.resolve({ pages: ['n1'], skipped: [], warnings: ['importación cancelada'] });
    expect(await done).toBe(false);
    await settle();
    expect(rows()).toEqual([]);
    expect(toasts.list.map((t) => [t.kind, t.text])).toEqual([['info', 'Import cancelled'], ['ok', '1 page imported']]);
  });

  it('a Cancel that reaches the back end before the import itself is asked again until it takes', async () => {
    vi.useFakeTimers();
    const answer = later<unknown>();
    let registered = false;
    const calls = backend({ import_files: () => answer.promise, cancel_file_job: () => registered });
    const done = runImport(['/notes'], null);
    await settle();
    (target.querySelector('.file-job button') as HTMLButtonElement).click();
    await settle();
    await vi.advanceTimersByTimeAsync(CANCEL_RETRY_MS);
    const asked = () => calls.filter((c) => c[0] === 'cancel_file_job').length;
    expect(asked()).toBe(2);
    registered = true;
    await vi.advanceTimersByTimeAsync(5 * CANCEL_RETRY_MS);
    expect(asked()).toBe(3);
    answer.resolve({ pages: [], skipped: [], warnings: ['importación cancelada'] });
    expect(await done).toBe(false);
    await settle();
    expect(rows()).toEqual([]);
    expect(toasts.list.map((t) => t.text)).toContain('Import cancelled');
    // Once the call has ended, a Cancel still on its way asks no more.
    await vi.advanceTimersByTimeAsync(5 * CANCEL_RETRY_MS);
    expect(asked()).toBe(3);
  });

  it('an import stopped inside a table is told as cancelled, not as a failure', async () => {
    backend({ import_files: () => { throw 'importación cancelada'; } });
    expect(await runImport(['/t.csv'], null)).toBe(false);
    expect(toasts.list.map((t) => [t.kind, t.text, t.sub])).toEqual([['info', 'Import cancelled', undefined]]);
  });

  it.each([
    ['a cancelled export', 'exportación cancelada', { kind: 'info', text: 'Export cancelled', sub: undefined }],
    ['a failed export', { code: 'io', message: '/x.zip: No space left on device' }, { kind: 'err', text: 'A file could not be read or written', sub: '/x.zip: No space left on device' }],
  ])('%s says so in the interface language', async (_name, error, shown) => {
    const calls = backend({ export_all: () => { throw error; } });
    const done = vi.fn();
    await runExport((job) => ac('export_all', { dest: '/x.zip', job }), done);
    expect(calls[0][1].job).toMatch(/^export-/);
    expect(done).not.toHaveBeenCalled();
    expect(toasts.list.at(-1)).toMatchObject(shown);
    expect(fileJobs.list).toEqual([]);
  });

  it('a job still running from before a reload shows from its events until its last step', async () => {
    const calls = backend({ cancel_file_job: () => false });
    followFileJobs();
    emitLocal('file_job', { job: 'old', kind: 'export', phase: 'write', done: 2, total: 5 });
    await settle();
    expect(rows()).toEqual([{ text: 'Exporting… | Pages written: 2 of 5', bar: '2' }]);
    emitLocal('file_job', { job: 'old', kind: 'export', phase: 'write', done: 5, total: 5 });
    await settle();
    expect(rows()).toEqual([]);

    // One whose events stop goes after a while; one the back end no longer runs goes on Cancel.
    vi.useFakeTimers();
    emitLocal('file_job', { job: 'quiet', kind: 'import', phase: 'read', done: 1, total: null });
    vi.advanceTimersByTime(ADOPTED_QUIET_MS + 1500);
    expect(fileJobs.list).toEqual([]);
    vi.useRealTimers();
    emitLocal('file_job', { job: 'gone', kind: 'import', phase: 'read', done: 1, total: null });
    await settle();
    (target.querySelector('.file-job button') as HTMLButtonElement).click();
    await settle();
    expect(calls.at(-1)).toEqual(['cancel_file_job', { job: 'gone' }]);
    expect(fileJobs.list).toEqual([]);
  });
});
