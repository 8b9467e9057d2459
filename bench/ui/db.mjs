// The database views' speed in Debian's Chromium against `plumwick --serve`,
// with the database commands answered by the interface's database double
// (frontend/e2e/fakedb.mjs) so the figures measure the interface and the
// transport. One JSON line per figure, in milliseconds, each with its
// reference measured in the same run and the ratio:
//
//   db_table_open_10k     click on a page holding a table of 10,000 rows and 20
//                         properties until its first rows are drawn (median);
//                         reference: what cannot be avoided, the click on an
//                         empty page until its title is drawn plus the same
//                         query's round trip alone (both printed apart)
//   db_scroll_frame_p95   frame times while that table scrolls end to end (p95);
//                         reference: frame times of the idle window (p95)
//   db_cell_edit_to_drawn a number typed in a cell and Enter until the cell
//                         shows it (median); reference: the write's round trip
//   db_board_1000_cards   click on a page holding a board of 1,000 cards in 5
//                         columns until the cards in view are drawn (median):
//                         the first frame where every column shows its cards
//                         down to the view's bottom, or all of them;
//                         reference: the empty page plus the same query's
//                         round trip, as for the table
//
// Usage: ui_db PLUMWICK_EXE   (build/bin/ui_db passes it)
// DB_ONLY=table,scroll,edit,board takes only those figures (the table's open
// is taken whenever the scroll or the edit is); DB_TRACE=FILE keeps Chromium's
// trace of the scroll (or, with DB_ONLY=board, of the board's opens) as FILE;
// DB_DELAY_MS=N answers every database command N ms late, as a slow back end
// would; DB_ROWS=N makes the table N rows long; DB_SHOTS=DIR takes no figures
// but keeps pictures of the table and the board (at the top and scrolled down,
// in both themes) in DIR.
//
// Every wait has a limit and the whole run has one: a figure that cannot be
// taken says so on standard error ("NAME not measured: why"), the others are
// still taken, and the run exits 1.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { browserPath, haveBrowser, invoke, invokeAt, launchBrowser, personalSpace, serve, shotBothThemes } from '../../frontend/e2e/harness.mjs';
import { fakeDatabase } from '../../frontend/e2e/fakedb.mjs';
import { drawnAfter, measure, within } from './waits.mjs';

const RUNS = 5;
const WAIT_MS = 30000; // one wait in the page
const LIMIT_S = 900;   // the whole run
const only = new Set((process.env.DB_ONLY || 'table,scroll,edit,board').split(','));
const traceFile = process.env.DB_TRACE || '';
const delayMs = Number(process.env.DB_DELAY_MS) || 0;
const shots = process.env.DB_SHOTS || '';
const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'];
const [exe] = process.argv.slice(2);
if (!exe) { console.error('usage: ui_db PLUMWICK_EXE'); process.exit(2); }
if (!haveBrowser()) { console.error(`ui_db: no Chromium at ${browserPath}`); process.exit(1); }

const log = (text) => console.error(`ui_db: ${text}`);
const round = (x) => Number(x.toFixed(3));
const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))]; };
const median = (xs) => quantile(xs, 0.5);
const figure = (name, value, reference, extra = {}) =>
  console.log(JSON.stringify({ figure: name, value: round(value), unit: 'ms', ref_ms: round(reference), ratio: round(value / reference), ...extra }));

const data = mkdtempSync(join(tmpdir(), 'plumwick-bench-db-'));
const served = serve(exe, data);
let browser;
const stop = async (code) => {
  await within(browser?.close() ?? Promise.resolve(), 10000, 'closing the browser').catch(() => {});
  served.child.kill(code ? 'SIGKILL' : 'SIGTERM');
  rmSync(data, { recursive: true, force: true });
  process.exit(code);
};
setTimeout(() => { log(`no result within ${LIMIT_S} s`); void stop(1); }, LIMIT_S * 1000);
try {
  const address = await served.url;
  // A new account opens on the welcome view; the figures are taken in the window.
  await invokeAt(address, 'set_settings', { patch: { welcomeDone: true } });
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.setDefaultTimeout(60000);
  page.on('crash', () => log('the page crashed'));
  page.on('pageerror', (e) => log(`page error: ${e.stack || e}`));
  await page.goto(address);
  await page.locator('.sidebar').waitFor();
  const { account, space, make } = await personalSpace(page);
  const tablePage = await make({ t: 'space', id: space }, 'Table bench');
  const boardPage = await make({ t: 'space', id: space }, 'Board bench');
  await make({ t: 'space', id: space }, 'Empty bench');
  const table = fakeDatabase(`${tablePage}-db`, 'Ten thousand', Array.from({ length: Number(process.env.DB_ROWS) || 10000 }, (_, i) => `r${i}`), 13);
  const board = fakeDatabase(`${boardPage}-db`, 'A thousand cards', Array.from({ length: 1000 }, (_, i) => `b${i}`));
  const stage = board.db.props.find((p) => p.id === 'stage');
  stage.options.push({ id: 'o4', name: 'Review', color: 'orange', k: 'd' }, { id: 'o5', name: 'Archive', color: 'brown', k: 'e' });
  board.db.rows.forEach((r, i) => { r.values.stage = { select: `o${(i % 5) + 1}` }; });
  board.db.views[0] = { ...board.db.views[0], type: 'board', group: { prop: 'stage' } };
  const which = (args) => {
    const ids = [args.query?.db, args.db, args.op?.db, args.row, args.op?.row].filter(Boolean).map(String);
    return ids.some((x) => x === board.db.id || /^b\d+$/.test(x)) ? board : table;
  };
  await page.route('**/invoke/*', async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    const args = JSON.parse(route.request().postData() || '{}');
    let out;
    if (delayMs && /^db_/.test(name)) await new Promise((r) => setTimeout(r, delayMs));
    try { out = which(args).answer(name, args); } catch (e) { return route.fulfill({ json: { err: e } }); }
    return out === undefined ? route.continue() : route.fulfill({ json: { ok: out } });
  });
  for (const [host, db] of [[tablePage, table], [boardPage, board]])
    await invoke(page, 'page_edit', { account, id: host, ops: [{ op: 'new', specs: [{ t: 'child_db', a: { db: db.db.id } }], parent: null, after: null }] });
  await page.reload();
  await page.locator('.sidebar .tree-row', { hasText: 'Table bench' }).waitFor();

  // The first frame painted once `check` holds after a click on the sidebar's
  // row of `rowTitle`, in the page's clock.
  const drawnAfterClick = (rowTitle, check) => drawnAfter(page,
    `() => [...document.querySelectorAll('.sidebar .tree-row')].find((r) => r.textContent.includes(${JSON.stringify(rowTitle)})).click()`,
    check, `the page "${rowTitle}"`, WAIT_MS);
  const roundTrip = (name, args) => within(page.evaluate(async ([n, a]) => {
    const t0 = performance.now();
    await fetch(`/invoke/${n}`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Plumwick-Token': sessionStorage.getItem('plumwick.token') ?? '' }, body: JSON.stringify(a) }).then((r) => r.text());
    return performance.now() - t0;
  }, [name, args]), WAIT_MS, name);
  const home = async () => { await page.locator('.sidebar .sb-link', { hasText: 'Home' }).first().click(); await page.locator('[data-view="home"]').waitFor(); };
  const query = (db) => ({ account, query: { db, view: null, search: '', window: null, limit: null } });

  if (shots) {
    const scroller = () => page.locator('.page-scroll').first();
    for (const [title, sel, name] of [['Table bench', '.db-td', 'table'], ['Board bench', '.db-card', 'board']]) {
      await page.locator('.sidebar .tree-row', { hasText: title }).first().click();
      await page.locator(sel).first().waitFor();
      // Scrolled while the first answer is all there is (with DB_DELAY_MS).
      await scroller().evaluate((e) => { e.scrollTop = e.scrollHeight / 2; });
      await page.screenshot({ path: join(shots, `${name}-middle-at-once.png`) });
      await scroller().evaluate((e) => { e.scrollTop = 0; });
      await shotBothThemes(page, shots, `${name}-top`, 300);
      await scroller().evaluate((e) => { e.scrollTop = e.scrollHeight / 2; });
      await shotBothThemes(page, shots, `${name}-middle`, 300);
    }
    only.clear();
  }

  // The empty page: the navigation every open figure pays before its query.
  const wantTable = only.has('table') || only.has('scroll') || only.has('edit');
  const tableFigures = [['table', 'db_table_open_10k'], ['scroll', 'db_scroll_frame_p95'], ['edit', 'db_cell_edit_to_drawn']]
    .filter(([k]) => k === 'table' ? wantTable : only.has(k)).map(([, name]) => name);
  const boardFigures = only.has('board') ? ['db_board_1000_cards'] : [];
  let nav = null;
  let ok = await measure([...tableFigures, ...boardFigures], async () => {
    const navs = [];
    for (let i = 0; i <= (only.size ? RUNS : -1); i++) {
      await home();
      const ms = await drawnAfterClick('Empty bench', "() => document.querySelector('.page-body .page-title')?.textContent.includes('Empty bench')");
      if (i) navs.push(ms);
    }
    nav = median(navs);
    log(`empty page: ${navs.map((x) => x.toFixed(0)).join(' ')} ms`);
  });

  // Table open; the scroll and the edit take place in the open table.
  let tableOpen = false;
  if (nav !== null && wantTable) ok = await measure(tableFigures, async () => {
    const opens = [];
    for (let i = 0; i <= RUNS; i++) {
      await home();
      const ms = await drawnAfterClick('Table bench', "() => document.querySelectorAll('.db-td').length > 0");
      if (i) opens.push(ms);
    }
    const qRef = [];
    for (let i = 0; i < RUNS; i++) qRef.push(await roundTrip('db_query', query(table.db.id)));
    const drawnRows = await page.locator('.db-tr').count();
    log(`table open: ${opens.map((x) => x.toFixed(0)).join(' ')} ms; query alone ${qRef.map((x) => x.toFixed(0)).join(' ')} ms; ${drawnRows} rows in the page`);
    figure('db_table_open_10k', median(opens), nav + median(qRef), { nav_ms: round(nav), query_ms: round(median(qRef)), runs: RUNS, rows: table.db.rows.length, props: table.db.props.length, rows_in_page: drawnRows });
    tableOpen = true;
  }) && ok;

  // Scrolling end to end, 240 px a frame: some 1,400 frames, which take
  // longer than one wait on a loaded machine. It gives up when the view has
  // not moved for 120 frames, or after ten waits.
  const SCROLL_MS = 10 * WAIT_MS;
  const frames = (scroll) => within(page.evaluate(async ({ scroll, ms }) => {
    const sc = document.querySelector('.page-scroll') ?? document.scrollingElement;
    sc.scrollTop = 0;
    const times = [];
    const t0 = performance.now();
    await new Promise((resolve, reject) => {
      let last = performance.now();
      let n = 0;
      let still = 0;
      let at = sc.scrollTop;
      const step = () => {
        const now = performance.now();
        times.push(now - last);
        last = now;
        if (scroll) sc.scrollTop += 240;
        if ((scroll && sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1) || (!scroll && ++n > 300)) return resolve();
        still = scroll && sc.scrollTop === at ? still + 1 : 0;
        at = sc.scrollTop;
        if (still > 120) return reject(new Error(`the scroll: stuck at ${at} of ${sc.scrollHeight} px`));
        if (now - t0 > ms) return reject(new Error(`the scroll: not at the end within ${ms} ms`));
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    return times.slice(1);
  }, { scroll, ms: SCROLL_MS }), SCROLL_MS + 5000, 'the scroll');
  if (tableOpen && only.has('scroll')) ok = await measure(['db_scroll_frame_p95'], async () => {
    if (traceFile) await browser.startTracing(page, { path: traceFile, categories: TRACE_CATEGORIES });
    const scrolled = await frames(true);
    if (traceFile) await browser.stopTracing();
    const idle = await frames(false);
    figure('db_scroll_frame_p95', quantile(scrolled, 0.95), quantile(idle, 0.95), { frames: scrolled.length, median_ms: round(median(scrolled)), max_ms: round(Math.max(...scrolled)) });
  }) && ok;

  // A number typed into a cell.
  if (tableOpen && only.has('edit')) ok = await measure(['db_cell_edit_to_drawn'], async () => {
    await page.evaluate(() => { (document.querySelector('.page-scroll') ?? document.scrollingElement).scrollTop = 0; });
    const edits = [];
    for (let i = 0; i <= RUNS; i++) {
      const cell = page.locator('.db-tr').nth(i).locator('.db-td').nth(2);
      await cell.click();
      const input = page.locator('.db-popover input');
      await input.fill(String(700 + i));
      const ms = await drawnAfter(page,
        "() => document.querySelector('.db-popover input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))",
        `() => (document.querySelectorAll('.db-tr')[${i}]?.querySelectorAll('.db-td')[2]?.textContent ?? '').includes('${700 + i}')`,
        `the value typed in row ${i}`, WAIT_MS);
      if (i) edits.push(ms);
    }
    const wRef = [];
    for (let i = 0; i < RUNS; i++) wRef.push(await roundTrip('db_op', { account, op: { op: 'setValue', row: 'r0', prop: 'price', value: { number: 1 } } }));
    figure('db_cell_edit_to_drawn', median(edits), median(wRef), { runs: RUNS });
  }) && ok;

  // The board, drawn once every column shows the cards that fill the view: a
  // column's cards reach below the view's bottom, or all of them are there
  // (as many as its count says), each with its title.
  const BOARD_DRAWN = `() => {
    const sc = document.querySelector('.page-scroll') ?? document.scrollingElement;
    const bottom = Math.min(sc.getBoundingClientRect().bottom, innerHeight);
    const cols = [...document.querySelectorAll('.db-col')];
    return cols.length >= 5 && cols.every((c) => {
      const cards = [...c.querySelectorAll('.db-card')];
      if (!cards.every((k) => k.querySelector('.db-card-title')?.textContent.trim())) return false;
      if (cards.length === Number(c.querySelector('header > .muted:last-child')?.textContent)) return true;
      return cards.some((k) => k.getBoundingClientRect().bottom >= bottom);
    });
  }`;
  if (nav !== null && only.has('board')) ok = await measure(boardFigures, async () => {
    const boardTrace = traceFile && !only.has('scroll');
    if (boardTrace) await browser.startTracing(page, { path: traceFile, categories: TRACE_CATEGORIES });
    const boards = [];
    for (let i = 0; i <= RUNS; i++) {
      await home();
      const ms = await drawnAfterClick('Board bench', BOARD_DRAWN);
      if (i) boards.push(ms);
    }
    if (boardTrace) await browser.stopTracing();
    const bRef = [];
    for (let i = 0; i < RUNS; i++) bRef.push(await roundTrip('db_query', query(board.db.id)));
    figure('db_board_1000_cards', median(boards), nav + median(bRef), { nav_ms: round(nav), query_ms: round(median(bRef)), runs: RUNS, cards: 1000, columns: await page.locator('.db-col').count(), cards_in_page: await page.locator('.db-card').count() });
  }) && ok;
  await stop(ok ? 0 : 1);
} catch (e) {
  log(`failed: ${e?.stack ?? e}`);
  await stop(1);
}
