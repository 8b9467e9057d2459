// The waits of the interface benchmarks (db.mjs, team.mjs), each with a
// limit, and their figures taken one group at a time: a group whose wait runs
// out says on standard error that its figures were not measured and why, and
// the run goes on with the next group.

/** `promise`, or a rejection naming `what` once `ms` have passed: a page whose main thread hangs never answers. */
export function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/**
 * Runs `act` in the page, then waits for the first frame painted once `check`
 * holds (both are sources of functions run in the page); the time between, in
 * the page's clock. Rejects when `act` throws or `check` does not hold within
 * `ms`.
 */
export function drawnAfter(page, act, check, what, ms) {
  const waited = page.evaluate(async ({ act, check, what, ms }) => {
    const test = new Function(`return (${check})();`);
    const t0 = performance.now();
    new Function(`(${act})();`)();
    await new Promise((resolve, reject) => {
      const tick = () => {
        if (test()) return requestAnimationFrame(() => setTimeout(resolve, 0));
        if (performance.now() - t0 > ms) return reject(new Error(`${what}: not drawn within ${ms} ms`));
        requestAnimationFrame(tick);
      };
      tick();
    });
    return performance.now() - t0;
  }, { act, check, what, ms });
  return within(waited, ms + 5000, what);
}

/** Takes the figures `names` with `take`; false, with a "not measured" line for each, when it fails. */
export async function measure(names, take) {
  try {
    await take();
    return true;
  } catch (e) {
    const why = String(e?.message ?? e).split('\n')[0];
    for (const name of names) console.error(`${name} not measured: ${why}`);
    return false;
  }
}
