// How many blocks a long page builds per task: the first ones fill a screen
// and more; each later slice is sized from the time the last one took, so a
// task stays short (keys and scrolling wait for at most one) on a slow machine
// and a fast one finishes sooner.
export const FIRST_BLOCKS = 120;
export const FIRST_SLICE = 300;
const TARGET_MS = 30;
const MIN_SLICE = 50;
const MAX_SLICE = 2000;

/** The size of the next slice, after one of `last` blocks took `ms`. */
export function nextSlice(last: number, ms: number): number {
  if (!(ms > 0)) return Math.min(MAX_SLICE, Math.max(MIN_SLICE, last * 2));
  return Math.round(Math.min(MAX_SLICE, Math.max(MIN_SLICE, (last * TARGET_MS) / ms)));
}

type PostTask = (task: () => void, options: { priority: string; signal: AbortSignal }) => Promise<unknown>;

/** Runs `task` as background work (after what the user waits for, where the web view can tell); returns what cancels it. */
export function later(task: () => void): () => void {
  const scheduler = (globalThis as { scheduler?: { postTask?: PostTask } }).scheduler;
  const post = scheduler?.postTask;
  if (post) {
    const abort = new AbortController();
    post.call(scheduler, task, { priority: 'background', signal: abort.signal }).catch(() => {});
    return () => abort.abort();
  }
  const timer = setTimeout(task, 0);
  return () => clearTimeout(timer);
}
