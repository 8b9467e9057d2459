// End-to-end pass over how a wide database lays out, in Chromium against
// `plumwick --serve`: a table of 13 columns in a page, scrolled sideways,
// keeps its title column (header and cells, drawn over the cells passing
// under it), its add-property button, its "New" row, its row count and
// (grouped) its group headers in view; a board wider than the page shows a fade and a
// button at each edge where more columns lie, and its last column is reached
// with those buttons, with the arrow keys and by dragging a card to the edge;
// a checked box draws its tick in a colour that stands out from the box in
// both themes; "Full width" gives the page the window's width less its
// margins. Each is kept in both themes at a narrow and a wide window
// (build/e2e/dblayout/NAME-SIZE-{light,dark}.png). The database commands are
// answered by the double in fakedb.mjs.
// Usage: node e2e/dblayout.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { frames, invoke, personalSpace, run, shotBothThemes, steady } from './harness.mjs';
import { fakeDatabase, routeDatabase } from './fakedb.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);
const dir = join(artifacts, 'dblayout');
const SIZES = { narrow: { width: 960, height: 720 }, wide: { width: 1600, height: 960 } };

// The relative luminance of a CSS colour "rgb(r, g, b)", and the contrast of two.
const luminance = (css) => {
  const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
    const c = Number(v) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };

const code = await run(exe, dir, async ({ page, address, step }) => {
  const fail = (what, got) => { throw new Error(`${what}: ${JSON.stringify(got)}`); };
  const view = page.locator('.db-view').first();
  const wrap = view.locator('.db-table-wrap');
  const board = view.locator('.db-board');
  let fake;

  // Which of the elements matched by `sel` inside the view lie, sideways, outside
  // the visible part of the box `box` (by their text or class).
  const outside = (sel, box) => view.evaluate((v, [s, b]) => {
    const c = v.querySelector(b).getBoundingClientRect();
    return [...v.querySelectorAll(s)].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && (r.left < c.left - 0.5 || r.right > c.right + 0.5);
    }).map((e) => e.textContent.trim() || e.className);
  }, [sel, box]);
  // What is wrong with the title column at the current scroll: its header and
  // cells must sit at the visible left edge, drawn over the cells passing
  // under them, on a background of their own.
  const titleColumn = () => view.evaluate((v) => {
    const left = v.querySelector('.db-table-wrap').getBoundingClientRect().left;
    const cells = [...v.querySelectorAll('.db-thead > .db-th:first-child, .db-td.title')];
    if (cells.length < 2) return ['no title column'];
    return cells.flatMap((e) => {
      const r = e.getBoundingClientRect();
      const name = e.textContent.trim().slice(0, 20) || e.className;
      const bg = getComputedStyle(e).backgroundColor.match(/[\d.]+/g)?.map(Number) ?? [];
      const top = document.elementFromPoint(r.left + r.width - 12, r.top + r.height / 2);
      return [
        ...(Math.abs(r.left - left) > 1 ? [`${name}: at ${Math.round(r.left - left)} px from the edge`] : []),
        ...(bg.length < 3 || (bg.length === 4 && bg[3] < 1) ? [`${name}: no background of its own`] : []),
        ...(top && !e.contains(top) ? [`${name}: covered by ${top.className}`] : []),
      ];
    });
  });
  const scrollTable = (to) => wrap.evaluate((e, x) => { e.scrollLeft = x === 'end' ? e.scrollWidth : x; }, to);
  const choose = async (name, sel) => {
    await view.locator('.db-tab', { hasText: name }).click();
    await view.locator(sel).first().waitFor();
  };
  const looks = async (name) => {
    for (const [size, vp] of Object.entries(SIZES)) {
      await page.setViewportSize(vp);
      await view.evaluate((v) => v.scrollIntoView({ block: 'start' }));
      await shotBothThemes(page, dir, `${name}-${size}`, 250);
    }
    await page.setViewportSize(SIZES.narrow);
  };

  await step('setup', async () => {
    await page.setViewportSize(SIZES.narrow);
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    const { account, space, make } = await personalSpace(page);
    const host = await make({ t: 'space', id: space }, 'Library');
    fake = fakeDatabase(`${host}-db`, 'Catalogue', Array.from({ length: 7 }, (_, i) => `c${i}`), 6);
    fake.db.views.push(
      { id: 'vg', name: 'By stage', type: 'table', filter: null, sorts: [], group: { prop: 'stage' }, props: [], opts: {} },
      { id: 'vb', name: 'Board', type: 'board', filter: null, sorts: [], group: { prop: 'stage' }, props: [{ id: 'price', show: true }, { id: 'done', show: true }], opts: {} });
    await routeDatabase(page, fake, () => null);
    await invoke(page, 'page_edit', { account, id: host, ops: [{ op: 'new', specs: [{ t: 'p', text: [{ t: 'Every book on the shelves.' }] }, { t: 'child_db', a: { db: fake.db.id } }], parent: null, after: null }] });
    await page.reload();
    await page.locator('.sidebar .tree-row', { hasText: 'Library' }).first().click();
    await view.locator('.db-td', { hasText: 'Winter light' }).first().waitFor();
    await view.evaluate((v) => v.scrollIntoView({ block: 'start' }));
  });

  // Wherever the table is scrolled, what belongs to the whole table stays in view.
  await step('wide-table', async () => {
    if (!(await wrap.evaluate((e) => e.scrollWidth > e.clientWidth + 200))) fail('the table does not overflow', await wrap.evaluate((e) => [e.scrollWidth, e.clientWidth]));
    for (const at of [0, 500, 'end']) {
      await scrollTable(at);
      await frames(page);
      const out = await outside('.db-th.add, .db-table > .db-tr.new > *, .db-count', '.db-table-wrap');
      if (out.length) fail(`scrolled to ${at}, out of view`, out);
      const title = await titleColumn();
      if (title.length) fail(`scrolled to ${at}, the title column`, title);
    }
    await scrollTable(0);
    const box = await view.locator('.db-th.add').boundingBox();
    const n = fake.db.props.length;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction(([want]) => document.querySelectorAll('.db-th[role="columnheader"]').length === want, [n + 1]);
    // The new property's editor opens a moment later.
    await page.locator('.db-popover input').first().waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.db-popover').waitFor({ state: 'detached' });
  });
  await step('wide-table-new-row', async () => {
    await scrollTable('end');
    await frames(page);
    const before = fake.db.rows.length;
    const label = view.locator('.db-table > .db-tr.new .db-stick');
    const box = await label.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction(() => document.querySelector('.db-count')?.textContent.includes('8 rows'));
    if (fake.db.rows.length !== before + 1) fail('rows after "New"', fake.db.rows.length);
  });
  await scrollTable('end');
  await looks('table-scrolled');

  await step('grouped-table', async () => {
    await choose('By stage', '.db-group-head');
    for (const at of [0, 400, 'end']) {
      await scrollTable(at);
      await frames(page);
      const out = await outside('.db-group-head > .btn, .db-tbody > .db-tr.new > .btn, .db-th.add, .db-count', '.db-table-wrap');
      if (out.length) fail(`scrolled to ${at}, out of view`, out);
      const title = await titleColumn();
      if (title.length) fail(`scrolled to ${at}, the title column`, title);
    }
    const heads = await view.locator('.db-group-head').allTextContents();
    if (heads.length !== 4) fail('group headers', heads);
  });
  await scrollTable('end');
  await looks('grouped-scrolled');

  // The board: 4 columns of 260 px in a page narrower than that.
  const edge = (side) => view.locator(`[data-edge="${side}"]`);
  const lastColumn = view.locator('.db-col').last();
  const lastInView = () => page.waitForFunction(() => {
    const b = document.querySelector('.db-board').getBoundingClientRect();
    const c = [...document.querySelectorAll('.db-col')].at(-1).getBoundingClientRect();
    return c.left >= b.left - 0.5 && c.right <= b.right + 0.5;
  });
  const toStart = () => board.evaluate((e) => { e.scrollLeft = 0; });
  await step('board-edges', async () => {
    await choose('Board', '.db-col');
    await edge('right').waitFor();
    if (await edge('left').count()) fail('a left edge at the start', 'shown');
    const fade = await edge('right').evaluate((e) => getComputedStyle(e).backgroundImage);
    if (!/gradient/.test(fade)) fail('the right edge does not fade', fade);
    // Each press scrolls smoothly: the next look waits until the board stopped.
    for (let i = 0; await edge('right').count(); i++) {
      if (i === 8) fail('the right edge after 8 presses', 'still shown');
      const from = await board.evaluate((e) => e.scrollLeft);
      await edge('right').locator('button').click();
      await page.waitForFunction((x) => document.querySelector('.db-board').scrollLeft !== x, from);
      await steady(board, 'scroll');
      await frames(page);
    }
    await lastInView();
    await edge('left').waitFor();
    await edge('left').locator('button').click();
    await edge('right').waitFor();
  });
  await step('board-keyboard', async () => {
    await toStart();
    await edge('left').waitFor({ state: 'detached' });
    await view.locator('.db-col').first().locator('.db-card').first().focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    if (!(await lastColumn.evaluate((c) => c.contains(document.activeElement)))) fail('the focus after three Right keys', await page.evaluate(() => document.activeElement?.textContent));
    await lastInView();
    await edge('right').waitFor({ state: 'detached' });
    await toStart();
    await lastColumn.locator('button', { hasText: 'New' }).focus();
    await lastInView();
  });
  await step('board-drag-to-edge', async () => {
    await toStart();
    await edge('left').waitFor({ state: 'detached' });
    const card = view.locator('.db-col').first().locator('.db-card').first();
    const id = await card.getAttribute('data-row');
    const b = await board.boundingBox();
    await card.hover();
    await page.mouse.down();
    // Held near the board's right edge, the board scrolls to its end.
    for (let i = 0; await edge('right').count(); i++) {
      if (i === 200) fail('the board did not scroll while dragging', await board.evaluate((e) => e.scrollLeft));
      await page.mouse.move(b.x + b.width - 8 - (i % 2), b.y + 60, { steps: 2 });
      await page.waitForTimeout(30);
    }
    const c = await lastColumn.boundingBox();
    for (let i = 0; i === 0 || !(await lastColumn.evaluate((e) => e.classList.contains('over'))); i++) {
      if (i === 50) fail('no drop mark on the last column', '');
      await page.mouse.move(c.x + c.width / 2 + (i % 2), c.y + 30, { steps: 2 });
    }
    await page.mouse.up();
    await page.waitForFunction(([rid]) => [...document.querySelectorAll('.db-col')].at(-1).querySelector(`.db-card[data-row="${rid}"]`), [id]);
    if (fake.db.rows.find((r) => r.id === id).values.stage?.select !== null) fail('the card kept its stage', fake.db.rows.find((r) => r.id === id).values.stage);
  });
  await toStart();
  await looks('board');

  // A checked box is the accent with a tick drawn in the colour made for it.
  for (const theme of ['light', 'dark']) {
    await step(`ticks-${theme}`, async () => {
      await page.emulateMedia({ colorScheme: theme });
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      const boxes = await view.evaluate((v) => [...v.querySelectorAll('.db-check[aria-checked="true"] svg')].map((svg) => {
        const shapes = [...svg.querySelectorAll('rect, path')];
        const tick = shapes.at(-1);
        return { box: getComputedStyle(shapes[0]).fill, tick: getComputedStyle(tick).stroke, shapes: shapes.length };
      }));
      if (!boxes.length) fail('no checked box', boxes);
      for (const b of boxes) {
        if (b.shapes < 2 || !/rgb/.test(b.box) || !/rgb/.test(b.tick) || contrast(b.box, b.tick) < 3) fail('a checked box without a tick that stands out', b);
      }
    });
  }
  await page.emulateMedia({ colorScheme: 'light' });

  // Full width: the window's width, less the page's margins on each side.
  await step('full-width', async () => {
    await page.setViewportSize({ width: 1280, height: 860 });
    const width = () => page.evaluate(() => ({
      body: parseFloat(getComputedStyle(document.querySelector('.page-body')).width),
      panel: document.querySelector('.page-scroll').clientWidth,
    }));
    const normal = await width();
    await page.locator('[data-page-menu]').click();
    await page.locator('.menu .menu-item', { hasText: 'Full width' }).click();
    await page.locator('.page.full').waitFor();
    const full = await width();
    if (full.body < full.panel - 140 || full.body < normal.body + 150) fail(`full width against ${JSON.stringify(normal)}`, full);
  });
  await looks('full-width');
  await step('full-width-off', async () => {
    await page.locator('[data-page-menu]').click();
    await page.locator('.menu .menu-item', { hasText: 'Full width' }).click();
    await page.locator('.page.full').waitFor({ state: 'detached' });
  });
});
process.exit(code);
