// The interface's speed in Debian's Chromium (headless, through playwright-core)
// against `plumwick --serve` on a generated workspace of 20,000 pages
// (bench/ui_workspace.cpp). One JSON line per figure, in milliseconds, each
// with its reference measured in the same run and browser ("ref_ms") and the
// ratio:
//
//   boot_to_ready              navigation start until the main window with the
//                              sidebar's notebooks is drawn (median of fresh loads);
//                              reference: the same navigation with the
//                              interface's scripts held back, until the
//                              document and its stylesheet are loaded and a
//                              frame is painted
//   tree_expand_1000_children  click on the arrow of a page with 1,000 children
//                              until the children that fill the sidebar are
//                              drawn (median); a long list builds its other
//                              rows in later slices, and "all_rows_ms" is the
//                              time until all 1,000 are in the sidebar;
//                              reference: the arrow of a page without
//                              children until its empty list is drawn, plus
//                              the `children` command's round trip for the
//                              1,000 children (both printed apart)
//   page_open_3000_blocks      click on the row of a page of 3,000 paragraphs
//                              until the page is drawn: its title and the
//                              blocks that fill its view (median); a long
//                              page builds its other blocks in later slices,
//                              and "all_blocks_ms" is the time until all 3,000
//                              are in the page; reference: an empty page's
//                              opening until drawn, plus the `page_open`
//                              command's round trip for the long page
//   palette_search_20k         the last key typed in the command palette until
//                              the results for the whole text are drawn (median);
//                              reference: the `search` command's round trip
//                              for the same text, plus the last key of a text
//                              that finds nothing until its list is drawn
//   enter_5000_blocks_drawn    Enter in the middle of a paragraph of a page of
//                              5,000 paragraphs until the split is drawn (the
//                              new block holds the text after the caret;
//                              median); reference: the same Enter in a page
//                              of 20 paragraphs
//   keystroke_p95_3000_blocks  script time of one key typed in a paragraph of
//                              that page, 95th percentile: on the main thread,
//                              from the key's first keydown listener to the
//                              end of its last beforeinput/input listener,
//                              the page's microtasks (the view's update)
//                              included; style, layout and paint are not;
//                              reference: the same keys in the paragraph of
//                              an empty page
//
// A round trip is a `fetch` of the command from the page, its answer read and
// parsed, as the interface sends it.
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
const round = (x) => Number(x.toFixed(3));
const figure = (name, value, reference, extra = {}) =>
  console.log(JSON.stringify({ figure: name, value: round(value), unit: 'ms', ref_ms: round(reference), ratio: round(value / reference), ...extra }));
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
  // The first frame painted once the document and its stylesheets are loaded.
  const loaded = new Promise((resolve) => addEventListener('load', () => painted().then(resolve), { once: true }));
  window.__bench = { when, quiet, rowTitled, ready, loaded, pending: null, onKey: null };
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

  const roundTrip = (name, args) => page.evaluate(async ([n, a]) => {
    const t0 = performance.now();
    const res = await fetch(`/invoke/${encodeURIComponent(n)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Plumwick-Token': sessionStorage.getItem('plumwick.token') ?? '' },
      body: JSON.stringify(a), credentials: 'omit', cache: 'no-store',
    });
    const body = JSON.parse(await res.text());
    const ms = performance.now() - t0;
    if (body && typeof body === 'object' && 'err' in body) throw new Error(`${n}: ${JSON.stringify(body.err)}`);
    return ms;
  }, [name, args]);
  const home = () => page.evaluate(async () => {
    if (!document.querySelector('.page-scroll')) return;
    document.querySelector('.sidebar .sb-nav .sb-link').click();
    await window.__bench.when(() => !document.querySelector('.page-scroll'), 'the home view');
  });

  // The interface's scripts held back: what a navigation of this page costs
  // before the interface does anything.
  const isScript = (url) => url.pathname.endsWith('.js');
  const hold = (route) => route.abort();
  const emptyNavigation = async () => {
    await page.goto('about:blank');
    await page.route(isScript, hold);
    try {
      await page.goto(address);
      return await page.evaluate(() => window.__bench.loaded);
    } finally {
      await page.unroute(isScript, hold);
    }
  };

  // A row's arrow clicked until the children that fill the sidebar (or, for
  // none, the empty list) are drawn below it, and until all `n` are.
  const expandRow = (title, n) => page.evaluate(async ({ title, n }) => {
    const row = window.__bench.rowTitled(title);
    if (!row) throw new Error(`no page "${title}" in the sidebar`);
    const arrow = row.querySelector('button.arrow');
    const kids = () => (row.nextElementSibling?.classList.contains('tree-kids') ? row.nextElementSibling : null);
    const rows = () => kids()?.querySelectorAll(':scope > .tree-row') ?? [];
    // The sidebar is full when the last row built starts below its bottom edge.
    const full = () => {
      const list = rows();
      if (!n) return !!kids()?.querySelector(':scope > .tree-empty');
      if (list.length >= n) return true;
      return list.length > 0 && list[list.length - 1].getBoundingClientRect().top >= document.querySelector('.sidebar').getBoundingClientRect().bottom;
    };
    const what = n ? `the children of "${title}"` : `the empty list of "${title}"`;
    const drawn = window.__bench.when(full, what);
    const all = window.__bench.when(() => rows().length >= n && full(), what);
    const t0 = performance.now();
    arrow.click();
    const [d, a] = await Promise.all([drawn, all]);
    return { view: d - t0, all: a - t0 };
  }, { title, n });

  // One fresh load: its boot time, the notebook opened (not measured), the
  // page without children and the 1,000 children expanded, then the long page
  // and the empty page opened from the home view; beside each, its reference.
  const load = async () => {
    const nav = await emptyNavigation();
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
    const { view: expandEmpty } = await expandRow('Empty page', 0);
    const { view: expand, all: allRows } = await expandRow('Archive', ws.archiveChildren);
    const children = await roundTrip('children', { account: ws.account, parent: { t: 'page', id: ws.archive } });
    const { open, all } = await openLongPage();
    const { open: openEmpty } = await openPageTitled('Empty page', 0);
    await home();
    const pageOpen = await roundTrip('page_open', { account: ws.account, id: ws.longPage });
    await roundTrip('page_close', { account: ws.account, id: ws.longPage });
    return { nav, boot, expandEmpty, expand, allRows, children, open, all, openEmpty, pageOpen };
  };

  const openLongPage = () => openPageTitled('Long page', ws.longPageBlocks);
  // The row of page `title` clicked, from the home view, until the page is
  // drawn; `n` is its number of blocks (an empty page shows its line to type on).
  const openPageTitled = async (title, n) => {
    await home();
    return page.evaluate(async ({ title, n }) => {
      const row = window.__bench.rowTitled(title);
      if (!row) throw new Error(`no page "${title}" in the sidebar`);
      const titled = () => (document.querySelector('.page-title')?.textContent ?? '').includes(title);
      const blocks = () => document.querySelectorAll('.page .blocks > .chunk > [data-block]');
      // The view is full when the last block built starts below its bottom edge.
      const full = () => {
        const list = blocks();
        if (!n) return !!document.querySelector('.page .empty-line');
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
    }, { title, n });
  };

  const runs = [];
  for (let i = 0; i <= RUNS; i++) {
    const r = await load();
    const f = (x) => x.toFixed(0);
    log(`load ${i}: boot ${f(r.boot)} ms (empty navigation ${f(r.nav)}), expand ${f(r.expand)} ms (all rows ${f(r.allRows)}; no children ${f(r.expandEmpty)}, `
      + `children ${f(r.children)}), page ${f(r.open)} ms (all blocks ${f(r.all)}; empty page ${f(r.openEmpty)}, page_open ${f(r.pageOpen)})`);
    runs.push(r);
  }
  const [first, ...measured] = runs;
  const pick = (k) => measured.map((r) => r[k]);
  const mid = (k) => median(pick(k));
  figure('boot_to_ready', mid('boot'), mid('nav'), { runs: RUNS, max_ms: round(Math.max(...pick('boot'))), first_ms: round(first.boot), pages: ws.pages });
  figure('tree_expand_1000_children', mid('expand'), mid('expandEmpty') + mid('children'), {
    runs: RUNS, max_ms: round(Math.max(...pick('expand'))), first_ms: round(first.expand), all_rows_ms: round(mid('allRows')),
    empty_expand_ms: round(mid('expandEmpty')), children_ms: round(mid('children')),
  });
  figure('page_open_3000_blocks', mid('open'), mid('openEmpty') + mid('pageOpen'), {
    runs: RUNS, max_ms: round(Math.max(...pick('open'))), first_ms: round(first.open), all_blocks_ms: round(mid('all')),
    empty_open_ms: round(mid('openEmpty')), page_open_ms: round(mid('pageOpen')),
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
  // A text that finds nothing: its list holds the create row alone.
  const nothing = 'x0q9z';
  await withPalette(async () => {
    await typeAndSettle(nothing, 1000);
    const rows = await page.locator('.palette .pal-list .pal-row').count();
    if (rows !== 1) throw new Error(`"${nothing}" shows ${rows} rows, not the create row alone`);
    wanted[nothing] = await titles();
  });
  // The last key of `q` typed until the list shows `wanted[q]`.
  const lastKey = (q) => withPalette(async () => {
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
  const searches = [];
  const searchTrips = [];
  const emptyLists = [];
  for (let round_ = 0; round_ < SEARCHES; round_++) {
    for (const q of ws.queries) {
      searches.push(await lastKey(q));
      searchTrips.push(await roundTrip('search', { account: ws.account, query: q, limit: 60 }));
      emptyLists.push(await lastKey(nothing));
    }
  }
  const ms = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
  log(`palette: ${ms(searches)} ms; search alone ${ms(searchTrips)} ms; a list of no results ${ms(emptyLists)} ms`);
  figure('palette_search_20k', median(searches), median(searchTrips) + median(emptyLists), {
    searches: searches.length, max_ms: round(Math.max(...searches)), pages: ws.pages,
    search_ms: round(median(searchTrips)), empty_list_ms: round(median(emptyLists)),
  });

  // Typing in the middle of the long page, then in the empty page's paragraph.
  await page.evaluate(() => {
    // A typed key is one task: keydown, keypress and beforeinput (and input,
    // when the field leaves the edit to the browser) are dispatched in turn,
    // and after each listener the page's microtasks run (the view's update
    // among them). The probe's keydown listener on the window's capture phase
    // runs first; these listeners on the window's bubble phase run last.
    const end = () => { const k = window.__bench.keys?.at(-1); if (k) k.end = performance.now(); };
    addEventListener('beforeinput', end);
    addEventListener('input', end);
  });
  const text = 'the quick brown fox jumps over the lazy dog '.repeat(5).slice(0, KEYS);
  // The keys typed at the end of the focused field `target`; their script times.
  const typeKeys = async (target) => {
    const before = await target.textContent();
    await page.evaluate(() => {
      const keys = [];
      window.__bench.keys = keys;
      window.__bench.onKey = (t) => keys.push({ start: t, end: null });
    });
    for (const ch of text) {
      await page.keyboard.type(ch);
      // A frame between keys, as with a person typing.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    }
    const keys = await page.evaluate(() => { window.__bench.onKey = null; return window.__bench.keys; });
    const after = (await target.textContent()).replace(/\u00a0/g, ' ');
    if (keys.length !== KEYS || keys.some((k) => k.end === null)) throw new Error(`${keys.length} keys seen, ${keys.filter((k) => k.end !== null).length} reached the field`);
    if (!after.endsWith(text.trimEnd()) || after.length < before.length + KEYS - 1) throw new Error(`the typed text did not reach the block: ${JSON.stringify(after.slice(-80))}`);
    return keys.map((k) => k.end - k.start);
  };
  await openLongPage();
  const target = page.locator('.page .blocks [data-block] .field').nth(Math.floor(ws.longPageBlocks / 2));
  await target.click();
  await page.keyboard.press('End');
  const times = await typeKeys(target);
  // The empty page's line to type on makes its paragraph.
  await openPageTitled('Empty page', 0);
  await page.locator('.page .empty-line').click();
  const field = page.locator('.page .blocks [data-block] .field').first();
  await page.waitForFunction(() => document.activeElement?.matches('.page .blocks [data-block] .field'));
  const refTimes = await typeKeys(field);
  figure('keystroke_p95_3000_blocks', quantile(times, 0.95), quantile(refTimes, 0.95), {
    keys: KEYS, median_ms: round(median(times)), max_ms: round(Math.max(...times)), blocks: ws.longPageBlocks,
    ref_median_ms: round(median(refTimes)),
  });

  // Enter in the middle of a paragraph, from its keydown until the new
  // block holding the text after the caret is drawn; `n` Enters, each in
  // another paragraph of the page's middle.
  const ENTERS = 15;
  const enterTimes = async (title, blocks) => {
    await openPageTitled(title, blocks);
    await page.evaluate(() => window.__bench.quiet('.page .blocks', 'the page', 400));
    const out = [];
    for (let i = 0; i < ENTERS; i++) {
      const target = page.locator('.page .blocks [data-block] .field').nth(Math.max(0, Math.floor(blocks / 2) - Math.floor(ENTERS / 2)) + i);
      await target.click();
      await page.keyboard.press('End');
      for (let k = 0; k < 4; k++) await page.keyboard.press('ArrowLeft');
      const tail = (await target.textContent()).slice(-4);
      await page.evaluate(({ tail }) => {
        const state = { t0: null };
        const count = document.querySelectorAll('.page .blocks [data-block]').length;
        window.__bench.onKey = (t) => { state.t0 = t; window.__bench.onKey = null; };
        const split = () => {
          const fields = [...document.querySelectorAll('.page .blocks [data-block]')];
          if (fields.length !== count + 1) return false;
          const active = document.activeElement;
          return !!active?.matches('[data-block] .field') && active.textContent === tail;
        };
        window.__bench.pending = window.__bench.when(() => state.t0 !== null && split(), 'the split block').then((t) => t - state.t0);
        window.__bench.pending.catch(() => {});
      }, { tail });
      await page.keyboard.press('Enter');
      out.push(await page.evaluate(() => window.__bench.pending));
      await page.waitForTimeout(100);
    }
    return out;
  };
  const enterBig = await enterTimes('Enter page', ws.enterPageBlocks);
  const enterSmall = await enterTimes('Short page', ws.shortPageBlocks);
  log(`enter: ${ms(enterBig)} ms in ${ws.enterPageBlocks} blocks; ${ms(enterSmall)} ms in ${ws.shortPageBlocks}`);
  figure('enter_5000_blocks_drawn', median(enterBig), median(enterSmall), {
    enters: ENTERS, max_ms: round(Math.max(...enterBig)), blocks: ws.enterPageBlocks, ref_blocks: ws.shortPageBlocks,
  });

  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  clearTimeout(limit);
  await cleanup();
  process.exit(0);
} catch (e) {
  await failed(e);
}
