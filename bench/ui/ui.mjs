// The interface's speed in Debian's Chromium (headless, through playwright-core)
// against `plumwick --serve` on a generated workspace of 20,000 pages
// (bench/ui_workspace.cpp). One JSON line per figure, in milliseconds:
//
//   boot_to_ready              navigation start until the main window with the
//                              sidebar's notebooks is drawn (median of fresh loads)
//   tree_expand_1000_children  click on the arrow of a page with 1,000 children
//                              until they are drawn in the sidebar (median)
//   page_open_3000_blocks      click on the row of a page of 3,000 paragraphs
//                              until the page is drawn: its title and the
//                              blocks that fill its view (median); a long
//                              page builds its other blocks in later slices,
//                              and "all_blocks_ms" is the time until all 3,000
//                              are in the page
//   palette_search_20k         the last key typed in the command palette until
//                              the results for the whole text are drawn (median)
//   keystroke_p95_3000_blocks  script time of one key typed in a paragraph of
//                              that page, 95th percentile: on the main thread,
//                              from the key's first keydown listener to the
//                              end of its last beforeinput/input listener,
//                              the page's microtasks (the view's update)
//                              included; style, layout and paint are not
//
// "Drawn" means the first frame holding the change was painted: a message
// posted from that frame's animation callback has run. Every wait has a limit
// and the whole run has one; a run that cannot measure prints why and exits 1.
//
// Usage: ui PLUMWICK_EXE UI_WORKSPACE_EXE   (build/bin/ui passes both)
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { browserPath, haveBrowser, launchBrowser, serve } from '../../frontend/e2e/harness.mjs';

const RUNS = 5;        // measured runs per figure, after one warm-up
const SEARCHES = 2;    // rounds over the generator's search words
const KEYS = 200;      // typed keys
const LIMIT_S = 900;   // the whole run
const WAIT_MS = 30000; // one wait in the page

const [exe, generator] = process.argv.slice(2);
if (!exe || !generator) {
  console.error('usage: ui PLUMWICK_EXE UI_WORKSPACE_EXE');
  process.exit(2);
}
if (!haveBrowser()) {
  console.error(`ui: no Chromium at ${browserPath} (install the chromium package or set PLUMWICK_CHROMIUM)`);
  process.exit(1);
}

const log = (text) => console.error(`ui: ${text}`);
const figure = (name, value, extra = {}) =>
  console.log(JSON.stringify({ figure: name, value: Number(value.toFixed(3)), unit: 'ms', ...extra }));
const round = (x) => Number(x.toFixed(3));
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
};
const median = (xs) => quantile(xs, 0.5);

let data = null;
let server = null;
let browser = null;
let serverLog = '';

async function cleanup() {
  const within = (p, ms) => Promise.race([p, new Promise((r) => setTimeout(r, ms))]);
  if (browser) await within(browser.close().catch(() => {}), 10000);
  if (server && server.exitCode === null && server.signalCode === null) {
    const gone = new Promise((r) => server.once('exit', r));
    server.kill('SIGTERM');
    await within(gone, 10000);
    if (server.exitCode === null && server.signalCode === null) server.kill('SIGKILL');
  }
  if (data) rmSync(data, { recursive: true, force: true });
}

let failing = false;
async function failed(error) {
  if (failing) return;
  failing = true;
  log(`failed: ${error?.stack ?? error}`);
  if (serverLog.trim()) log(`plumwick's last messages:\n${serverLog.slice(-2000)}`);
  await cleanup();
  process.exit(1);
}

const limit = setTimeout(() => void failed(new Error(`no result within ${LIMIT_S} s`)), LIMIT_S * 1000);

// Page-side helpers, installed before the interface's own scripts on every load.
function probe(waitMs) {
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve(performance.now());
    ch.port2.postMessage(0);
  }));
  // The time the first frame in which `check()` holds was painted.
  const when = (check, what, ms = waitMs) => new Promise((resolve, reject) => {
    let done = false;
    const stop = () => { done = true; observer.disconnect(); clearTimeout(timer); };
    const test = () => {
      if (done || !check()) return;
      stop();
      painted().then(resolve);
    };
    const observer = new MutationObserver(test);
    observer.observe(document, { childList: true, subtree: true, characterData: true });
    const timer = setTimeout(() => {
      if (done) return;
      stop();
      reject(new Error(`${what}: not drawn within ${ms} ms`));
    }, ms);
    test();
  });
  // Resolves once nothing under `selector` changed for `ms`.
  const quiet = (selector, what, ms = 400) => new Promise((resolve, reject) => {
    const el = document.querySelector(selector);
    if (!el) return reject(new Error(`${what}: no ${selector}`));
    let timer = null;
    const again = () => { clearTimeout(timer); timer = setTimeout(() => { observer.disconnect(); clearTimeout(limit); resolve(); }, ms); };
    const observer = new MutationObserver(again);
    observer.observe(el, { childList: true, subtree: true, characterData: true });
    const limit = setTimeout(() => { observer.disconnect(); clearTimeout(timer); reject(new Error(`${what}: still changing after ${waitMs} ms`)); }, waitMs);
    again();
  });
  const rowTitled = (title) =>
    [...document.querySelectorAll('.sidebar .tree-row')].find((r) => r.querySelector('.title')?.textContent === title);
  const ready = when(() => !!document.querySelector('.sidebar [role="tree"] .tree-row'), 'the sidebar with its notebooks');
  ready.catch(() => {});
  window.__bench = { when, quiet, rowTitled, ready, pending: null, onKey: null };
  // The first keydown listener of the page: where a key's handling starts.
  addEventListener('keydown', () => window.__bench.onKey?.(performance.now()), { capture: true });
}

// ---------------------------------------------------------------- the run

try {
  data = mkdtempSync(join(tmpdir(), 'plumwick-bench-ui-'));
  const t0 = Date.now();
  const made = spawnSync(generator, [data], { encoding: 'utf8', timeout: 300000 });
  if (made.error) throw made.error;
  if (made.status !== 0) throw new Error(`ui_workspace: ${made.stderr.trim() || `exit ${made.status}`}`);
  const ws = JSON.parse(made.stdout.trim().split('\n').pop());
  log(`workspace of ${ws.pages} pages written in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  const served = serve(exe, data);
  server = served.child;
  server.stderr.on('data', (b) => { serverLog = (serverLog + b).slice(-8000); });
  const address = await served.url;
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.stack || String(e)));
  page.setDefaultTimeout(WAIT_MS);
  page.setDefaultNavigationTimeout(WAIT_MS);
  await page.addInitScript(probe, WAIT_MS);

  // One fresh load: its boot time, the notebook opened (not measured), the
  // 1,000 children opened, then the long page opened from the home view.
  const load = async () => {
    await page.goto('about:blank');
    await page.goto(address);
    const boot = await page.evaluate(() => window.__bench.ready);
    await page.evaluate(async (title) => {
      const row = window.__bench.rowTitled(title);
      if (!row) throw new Error(`no notebook "${title}" in the sidebar`);
      const drawn = window.__bench.when(() => row.nextElementSibling?.classList.contains('tree-kids')
        && row.nextElementSibling.querySelectorAll(':scope > .tree-row').length >= 2, `the pages of "${title}"`);
      row.querySelector('button.arrow').click();
      await drawn;
    }, ws.notebookTitle);
    const expand = await page.evaluate(async ({ title, n }) => {
      const row = window.__bench.rowTitled(title);
      if (!row) throw new Error(`no page "${title}" in the sidebar`);
      const arrow = row.querySelector('button.arrow');
      const t0 = performance.now();
      const drawn = window.__bench.when(() => row.nextElementSibling?.classList.contains('tree-kids')
        && row.nextElementSibling.querySelectorAll(':scope > .tree-row').length >= n, `the ${n} children of "${title}"`);
      arrow.click();
      return (await drawn) - t0;
    }, { title: 'Archive', n: ws.archiveChildren });
    const { open, all } = await openLongPage();
    return { boot, expand, open, all };
  };

  const openLongPage = async () => {
    await page.evaluate(async () => {
      if (!document.querySelector('.page-scroll')) return;
      document.querySelector('.sidebar .sb-nav .sb-link').click();
      await window.__bench.when(() => !document.querySelector('.page-scroll'), 'the home view');
    });
    return page.evaluate(async ({ title, n }) => {
      const row = window.__bench.rowTitled(title);
      if (!row) throw new Error(`no page "${title}" in the sidebar`);
      const titled = () => (document.querySelector('.page-title')?.textContent ?? '').includes(title);
      const blocks = () => document.querySelectorAll('.page .blocks > [data-block]');
      // The view is full when the last block built starts below its bottom edge.
      const full = () => {
        const list = blocks();
        if (list.length >= n) return true;
        const view = document.querySelector('.page-scroll');
        return !!view && list.length > 0 && list[list.length - 1].getBoundingClientRect().top >= view.getBoundingClientRect().bottom;
      };
      const t0 = performance.now();
      const drawn = window.__bench.when(() => titled() && full(), `the page "${title}"`);
      const all = window.__bench.when(() => titled() && document.querySelectorAll('.page .blocks [data-block]').length >= n, `the ${n} blocks of "${title}"`);
      row.click();
      const [d, a] = await Promise.all([drawn, all]);
      return { open: d - t0, all: a - t0 };
    }, { title: 'Long page', n: ws.longPageBlocks });
  };

  const runs = [];
  for (let i = 0; i <= RUNS; i++) {
    const r = await load();
    log(`load ${i}: boot ${r.boot.toFixed(0)} ms, expand ${r.expand.toFixed(0)} ms, page ${r.open.toFixed(0)} ms (all blocks ${r.all.toFixed(0)} ms)`);
    runs.push(r);
  }
  const [first, ...measured] = runs;
  const pick = (k) => measured.map((r) => r[k]);
  figure('boot_to_ready', median(pick('boot')), { runs: RUNS, max_ms: round(Math.max(...pick('boot'))), first_ms: round(first.boot), pages: ws.pages });
  figure('tree_expand_1000_children', median(pick('expand')), { runs: RUNS, max_ms: round(Math.max(...pick('expand'))), first_ms: round(first.expand) });
  figure('page_open_3000_blocks', median(pick('open')), {
    runs: RUNS, max_ms: round(Math.max(...pick('open'))), first_ms: round(first.open), all_blocks_ms: round(median(pick('all'))),
  });

  // The palette: the text but its last letter typed and its results settled,
  // then the last key; the results for the whole text are known from a first
  // pass. A search word's shorter prefix also finds its sibling word, so the
  // last key changes the list.
  const titles = () => page.evaluate(() =>
    [...document.querySelectorAll('.palette .pal-list .pal-row .title')].map((e) => e.textContent).join('\n'));
  const typeAndSettle = async (text, quietMs = 600) => {
    await page.locator('.palette .pal-field input').fill(text);
    await page.evaluate((ms) => window.__bench.quiet('.palette .pal-list', 'the palette', ms), quietMs);
  };
  const withPalette = async (body) => {
    await page.keyboard.press('Control+k');
    await page.locator('.palette .pal-field input').waitFor();
    try { return await body(); } finally {
      await page.keyboard.press('Escape');
      await page.locator('.palette').waitFor({ state: 'detached' });
    }
  };
  await page.evaluate(() => { document.querySelector('.sidebar .sb-nav .sb-link').click(); });
  const wanted = {};
  for (const q of ws.queries) {
    await withPalette(async () => {
      await typeAndSettle(q, 1000);
      wanted[q] = await titles();
      await page.waitForTimeout(1000);
      if (await titles() !== wanted[q]) throw new Error(`the results for "${q}" kept changing`);
      await typeAndSettle(q.slice(0, -1));
      if (await titles() === wanted[q]) throw new Error(`"${q}" finds what "${q.slice(0, -1)}" finds`);
    });
  }
  const searches = [];
  for (let round_ = 0; round_ < SEARCHES; round_++) {
    for (const q of ws.queries) {
      const ms = await withPalette(async () => {
        await typeAndSettle(q.slice(0, -1));
        await page.evaluate((want) => {
          const state = { t0: null };
          window.__bench.onKey = (t) => { state.t0 = t; window.__bench.onKey = null; };
          const sig = () => [...document.querySelectorAll('.palette .pal-list .pal-row .title')].map((e) => e.textContent).join('\n');
          window.__bench.pending = window.__bench.when(() => state.t0 !== null && sig() === want, 'the palette results')
            .then((t) => t - state.t0);
          window.__bench.pending.catch(() => {});
        }, wanted[q]);
        await page.keyboard.press(q.at(-1));
        return page.evaluate(() => window.__bench.pending);
      });
      searches.push(ms);
    }
  }
  log(`palette: ${searches.map((x) => x.toFixed(0)).join(' ')} ms`);
  figure('palette_search_20k', median(searches), { searches: searches.length, max_ms: round(Math.max(...searches)), pages: ws.pages });

  // Typing in the middle of the long page.
  await openLongPage();
  const target = page.locator('.page .blocks [data-block] .field').nth(Math.floor(ws.longPageBlocks / 2));
  const before = await target.textContent();
  await target.click();
  await page.keyboard.press('End');
  await page.evaluate(() => {
    // A typed key is one task: keydown, keypress and beforeinput (and input,
    // when the field leaves the edit to the browser) are dispatched in turn,
    // and after each listener the page's microtasks run (the view's update
    // among them). The probe's keydown listener on the window's capture phase
    // runs first; these listeners on the window's bubble phase run last.
    const keys = [];
    window.__bench.onKey = (t) => keys.push({ start: t, end: null });
    const end = () => { const k = keys.at(-1); if (k) k.end = performance.now(); };
    addEventListener('beforeinput', end);
    addEventListener('input', end);
    window.__bench.keys = keys;
  });
  const text = 'the quick brown fox jumps over the lazy dog '.repeat(5).slice(0, KEYS);
  for (const ch of text) {
    await page.keyboard.type(ch);
    // A frame between keys, as with a person typing.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
  const keys = await page.evaluate(() => { window.__bench.onKey = null; return window.__bench.keys; });
  const after = (await target.textContent()).replace(/\u00a0/g, ' ');
  if (keys.length !== KEYS || keys.some((k) => k.end === null)) throw new Error(`${keys.length} keys seen, ${keys.filter((k) => k.end !== null).length} reached the field`);
  if (!after.endsWith(text.trimEnd()) || after.length < before.length + KEYS - 1) throw new Error(`the typed text did not reach the block: ${JSON.stringify(after.slice(-80))}`);
  const times = keys.map((k) => k.end - k.start);
  figure('keystroke_p95_3000_blocks', quantile(times, 0.95), {
    keys: KEYS, median_ms: round(median(times)), max_ms: round(Math.max(...times)), blocks: ws.longPageBlocks,
  });

  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  clearTimeout(limit);
  await cleanup();
  process.exit(0);
} catch (e) {
  await failed(e);
}
