// End-to-end pass over the database views in Chromium: an inline database in a
// page and the same database as a full page, through the six layouts, the
// toolbar's popovers (in French too, naming the default properties in French),
// a card dragged between board columns, a formula's error,
// a row's page with its properties, a write the back end refuses and a reload,
// a board of 600 cards dragged far down and moved by the keyboard, a table of
// 2,000 rows and 20 columns scrolled down and sideways;
// each layout in both themes (LAYOUT-light.png, LAYOUT-dark.png...). The
// database commands are answered by the double in fakedb.mjs; pages and rows
// are real pages.
// Usage: node e2e/database.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { dragOnto, invoke, personalSpace, run, until } from './harness.mjs';
import { fakeDatabase, routeDatabase } from './fakedb.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'database'), async ({ page, address, step }) => {
  const themed = async (name, fn) => {
    for (const theme of ['light', 'dark']) {
      await step(`${name}-${theme}`, async () => {
        if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== theme) await page.keyboard.press('Control+Shift+L');
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
        await fn?.();
        await page.waitForTimeout(200);
      });
    }
  };
  const view = page.locator('.db-view').first();
  let fake;

  await step('setup', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    const { account, space, make } = await personalSpace(page);
    const host = await make({ t: 'space', id: space }, 'Projects');
    const dbPage = await make({ t: 'page', id: host }, 'Reading list');
    const rows = [];
    for (let i = 0; i < 5; i++) rows.push(await make({ t: 'page', id: dbPage }, `Row ${i}`));
    fake = fakeDatabase(dbPage, 'Reading list', rows);
    await routeDatabase(page, fake, (id) => (id === dbPage ? { isDb: true } : rows.includes(id) ? { parent: { t: 'db', id: dbPage } } : null));
    await invoke(page, 'page_edit', { account, id: host, ops: [{ op: 'new', specs: [{ t: 'p', text: [{ t: 'What we read this year.' }] }, { t: 'child_db', a: { db: dbPage } }], parent: null, after: null }] });
    await page.reload();
    await page.locator('.sidebar .tree-row', { hasText: 'Projects' }).first().click();
    await view.locator('.db-th').first().waitFor();
  });

  await themed('table', async () => {
    await view.locator('.db-td', { hasText: 'The quiet harbour' }).waitFor();
    const heads = await view.locator('.db-th-btn').allTextContents();
    if (heads.map((h) => h.trim()).join('|') !== 'Name|Stage|Price|Due|Done|Site|Score') throw new Error(`columns: ${heads}`);
  });

  await step('sort-popover', async () => {
    await view.locator('.db-tools button', { hasText: 'Sort' }).click();
    await page.locator('.db-popover', { hasText: 'No sorts' }).waitFor();
    await page.locator('.db-popover button', { hasText: 'Add sort' }).click();
    await page.locator('.db-popover select').first().waitFor();
  });
  await page.keyboard.press('Escape');
  await step('filter-popover', async () => {
    await view.locator('.db-tools button', { hasText: /1 sort/ }).waitFor();
    await view.locator('.db-tools button', { hasText: 'Filter' }).click();
    await page.locator('.db-popover button', { hasText: 'Add filter rule' }).click();
    await page.locator('.db-popover .db-line', { hasText: 'Where' }).waitFor();
    await view.locator('.db-tools button', { hasText: /1 rule/ }).waitFor();
  });
  await page.keyboard.press('Escape');
  await page.locator('.db-popover').waitFor({ state: 'detached' });
  // Back to every row for the layouts.
  await view.locator('.db-tools button', { hasText: /1 rule/ }).click();
  await page.locator('.db-popover button', { hasText: 'Clear' }).click();
  await page.keyboard.press('Escape');

  // A property nobody renamed is named in the interface's language in the
  // sort, filter and group editors too; what is stored stays English.
  await step('editors-in-french', async () => {
    await invoke(page, 'set_settings', { patch: { language: 'fr' } });
    await page.reload();
    await view.locator('.db-th-btn', { hasText: 'Nom' }).waitFor();
    const names = async (sel) => (await page.locator(sel).first().locator('option').allTextContents()).map((t) => t.trim());
    const open = async (tool, add) => {
      await view.locator('.db-tools button', { hasText: tool }).click();
      if (add) await page.locator('.db-popover button', { hasText: add }).click();
    };
    const close = async () => { await page.keyboard.press('Escape'); await page.locator('.db-popover').waitFor({ state: 'detached' }); };
    const stored = JSON.stringify(fake.db.views[0]);
    await open('1 tri');
    const sorts = await names('.db-popover select');
    if (!sorts.includes('Nom') || sorts.includes('Name')) throw new Error(`sort properties: ${sorts}`);
    await close();
    await open('Filtrer', 'Ajouter une règle de filtre');
    const filters = await names('.db-popover .db-line select[aria-label="Propriétés"]');
    if (!filters.includes('Nom') || filters.includes('Name')) throw new Error(`filter properties: ${filters}`);
    await page.locator('.db-popover button', { hasText: 'Effacer' }).click();
    await close();
    await open('Grouper');
    const groups = (await page.locator('.db-popover .db-item').allTextContents()).map((t) => t.trim());
    if (!groups.includes('Nom') || groups.includes('Name')) throw new Error(`group properties: ${groups}`);
    await close();
    if (fake.db.props[0].name !== 'Name' || JSON.stringify(fake.db.views[0]) !== stored) throw new Error(`stored: ${JSON.stringify([fake.db.props[0], fake.db.views[0]])}`);
    await invoke(page, 'set_settings', { patch: { language: 'en' } });
    await page.reload();
    await view.locator('.db-th-btn', { hasText: 'Name' }).waitFor();
  });

  await step('value-editor', async () => {
    await view.locator('.db-td', { hasText: '€' }).first().click();
    const input = page.locator('.db-popover input');
    await input.fill('abc');
    await input.press('Enter');
    if ((await input.getAttribute('aria-invalid')) !== 'true') throw new Error('letters taken as a number');
    await input.fill('42,5');
    await input.press('Enter');
    await view.locator('.db-td', { hasText: '42.50' }).waitFor();
  });

  for (const layout of ['Board', 'List', 'Gallery', 'Calendar', 'Timeline']) {
    await themed(layout.toLowerCase(), async () => {
      if (!(await view.locator('.db-tab.on', { hasText: layout }).count())) {
        await view.locator('button[aria-label="Add a view"]').click();
        await page.locator('.menu .menu-item', { hasText: layout }).first().click();
        await view.locator('.db-tab.on', { hasText: layout }).waitFor();
      }
      const sel = { Board: '.db-col', List: '.db-list-row', Gallery: '.db-gcard', Calendar: '.db-day', Timeline: '.db-bar' }[layout];
      await view.locator(sel).first().waitFor();
    });
    if (layout === 'Board') {
      await step('board-drag', async () => {
        const card = view.locator('.db-col', { hasText: 'Idea' }).locator('.db-card').first();
        const target = view.locator('.db-col', { hasText: 'Published' });
        await dragOnto(page, card, target, { x: 100, y: 40 }, 'over');
        await until('the card kept its column', () => fake.db.rows.find((r) => r.values.stage?.select === 'o3' && /harbour/.test(r.title[0].t)));
        await target.locator('.db-card', { hasText: 'The quiet harbour' }).waitFor();
      });
    }
  }

  // A timeline moved past every row says so, and takes the user to the nearest rows.
  await themed('timeline-empty', async () => {
    if (!(await view.locator('[data-empty]').count())) {
      for (let i = 0; i < 12 && !(await view.locator('[data-empty]').count()); i++) {
        await view.locator('button[aria-label="Next"]').click();
        await page.waitForTimeout(150);
      }
    }
    await view.locator('[data-empty]', { hasText: 'No row in this period' }).waitFor();
    if (!/\d{4}/.test(await view.locator('[data-range]').textContent())) throw new Error('the period shows no year');
  });
  await step('timeline-nearest', async () => {
    await view.locator('[data-empty] button', { hasText: 'Go to the nearest rows' }).click();
    await view.locator('.db-bar').first().waitFor();
    await view.locator('[data-empty]').waitFor({ state: 'detached' });
  });

  await step('formula-error', async () => {
    await view.locator('.db-tab', { hasText: 'All books' }).click();
    await view.locator('.db-th-btn', { hasText: 'Score' }).click();
    await page.locator('.menu .menu-item', { hasText: 'Rename' }).first().click();
    const area = page.locator('.db-popover textarea');
    await area.fill('prop("Nope") + 1');
    await page.locator('.db-popover [role="alert"]', { hasText: 'Unknown property “Nope”' }).waitFor();
    if (!(await page.locator('.db-popover button', { hasText: 'OK' }).isDisabled())) throw new Error('a wrong formula can be saved');
  });
  await page.keyboard.press('Escape');

  await step('refused-write', async () => {
    fake.db.refuse = true;
    const box = view.locator('.db-tr', { hasText: 'Small gardens' }).locator('.db-check');
    const was = await box.getAttribute('aria-checked');
    await box.click();
    await page.locator('.toast', { hasText: 'A file could not be read or written' }).first().waitFor();
    await page.waitForFunction((w) => document.querySelector('.db-check') && [...document.querySelectorAll('.db-tr')].find((r) => r.textContent.includes('Small gardens'))?.querySelector('.db-check')?.getAttribute('aria-checked') === w, was);
    fake.db.refuse = false;
  });

  await themed('full-page', async () => {
    if (!(await page.locator('.page-title .field', { hasText: 'Reading list' }).count())) {
      await page.locator('.db-head button[aria-label="Open as full page"]').click();
      await page.locator('.page-title .field', { hasText: 'Reading list' }).waitFor();
    }
    await page.locator('.db-view .db-th').first().waitFor();
  });

  await themed('row-page', async () => {
    if (!(await page.locator('.db-rowprops').count())) {
      await page.locator('.db-td.title', { hasText: 'Winter light' }).hover();
      await page.locator('.db-td.title', { hasText: 'Winter light' }).locator('.db-open').click();
    }
    await page.locator('.db-rowprop', { hasText: 'Stage' }).waitFor();
    await page.locator('.db-rowprop', { hasText: 'Site' }).locator('text=Empty').waitFor();
  });

  await step('reload', async () => {
    await page.reload();
    await page.locator('.sidebar .tree-row', { hasText: 'Projects' }).first().click();
    await view.locator('.db-tab', { hasText: 'Timeline' }).waitFor();
    await view.locator('.db-tab', { hasText: 'Board' }).click();
    await view.locator('.db-col', { hasText: 'Published' }).locator('.db-card', { hasText: 'The quiet harbour' }).waitFor();
  });

  // A board of 600 cards draws only those near the view: a card dragged down
  // the page scrolls it, falls before a card that was not drawn when the drag
  // began, and a card moved by the keyboard keeps the focus and is announced.
  let big;
  const bigView = page.locator('.db-view').first();
  const column = (name) => bigView.locator('.db-col', { has: page.locator('header', { hasText: name }) });
  const columnOrder = (key) => big.answer('db_query', { query: { db: big.db.id, view: null, search: '', window: null, limit: null } })
    .groups.find((g) => g.key === key).rows.map((r) => r.id);
  await step('big-board', async () => {
    const { account, space, make } = await personalSpace(page);
    const host = await make({ t: 'space', id: space }, 'Big board');
    big = fakeDatabase(`${host}-db`, 'Six hundred cards', Array.from({ length: 600 }, (_, i) => `big${i}`));
    big.db.rows.forEach((r, i) => { r.values.stage = { select: `o${(i % 3) + 1}` }; });
    big.db.views[0] = { ...big.db.views[0], type: 'board', group: { prop: 'stage' }, props: [{ id: 'price', show: true }] };
    await routeDatabase(page, big, () => null);
    await invoke(page, 'page_edit', { account, id: host, ops: [{ op: 'new', specs: [{ t: 'child_db', a: { db: big.db.id } }], parent: null, after: null }] });
    await page.locator('.sidebar .tree-row', { hasText: 'Big board' }).first().click();
    await column('Published').locator('.db-card').first().waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.db-col header > .muted:last-child')].map((m) => m.textContent).join() === '200,200,200,0');
    const drawn = await bigView.locator('.db-card').count();
    if (drawn >= 200 || drawn < 9) throw new Error(`${drawn} cards in the page`);
    for (const name of ['Idea', 'Writing', 'Published']) {
      const n = await column(name).locator('header > .muted:last-child').textContent();
      if (n !== '200') throw new Error(`${name} counts ${n}`);
    }
  });
  await step('big-board-drag-down', async () => {
    const card = column('Idea').locator('.db-card').first();
    const id = await card.getAttribute('data-row');
    const drawnAtStart = await column('Writing').locator('.db-card').evaluateAll((cs) => cs.map((c) => c.dataset.row));
    const sc = page.locator('.page-scroll');
    const view = await sc.boundingBox();
    const target = await column('Writing').boundingBox();
    const x = target.x + target.width / 2;
    await card.hover();
    await page.mouse.down();
    // Held at the bottom of the view, the page scrolls under the pointer.
    for (let i = 0; (await sc.evaluate((e) => e.scrollTop)) < 4000; i++) {
      if (i === 200) throw new Error('the page did not scroll while dragging');
      await page.mouse.move(x + (i % 2), view.y + view.height - 8, { steps: 2 });
      await page.waitForTimeout(50);
    }
    // Away from the edge the page stops; the card falls on the one under the pointer.
    const middle = view.y + view.height / 2;
    await page.mouse.move(x, middle, { steps: 4 });
    for (let last = -1, now = 0; last !== now; await page.waitForTimeout(150)) {
      last = now;
      await page.mouse.move(x + 1, middle);
      now = await sc.evaluate((e) => e.scrollTop);
    }
    // Over the middle of a card, not the gap between two: the cards of the new
    // place are drawn a frame after the page stops, and a slow machine may
    // carry the page to its end, below the column's last card.
    const [y, under] = await (await page.waitForFunction(([px, py]) => {
      for (let d = 0; d < 250; d += 4) {
        for (const at of [py + d, py - d]) {
          const card = document.elementFromPoint(px, at)?.closest('.db-card');
          if (card) { const r = card.getBoundingClientRect(); return [Math.round(r.top + r.height / 2) - 1, card.dataset.row]; }
        }
      }
      return null;
    }, [x + 1, middle]).catch(() => page.evaluateHandle(() => [0, undefined]))).jsonValue();
    if (!under || drawnAtStart.includes(under)) throw new Error(`dropped on ${under}, drawn from the start (the page stopped at ${await sc.evaluate((e) => `${e.scrollTop} of ${e.scrollHeight}`)})`);
    await page.mouse.move(x + 1, y + 1, { steps: 2 });
    await page.mouse.up();
    await page.waitForFunction(([d, u]) => { const cs = [...document.querySelectorAll('.db-card')].map((c) => c.dataset.row); return cs.indexOf(d) >= 0 && cs.indexOf(d) === cs.indexOf(u) - 1; }, [id, under]);
    if (big.db.rows.find((r) => r.id === id).values.stage?.select !== 'o2') throw new Error('the card kept its column');
    const order = columnOrder('o2');
    if (order.indexOf(id) !== order.indexOf(under) - 1) throw new Error('the card is not before the one it fell on');
    if ((await column('Writing').locator('header > .muted:last-child').textContent()) !== '201') throw new Error('the count did not follow');
  });
  await step('big-board-keyboard', async () => {
    await page.locator('.page-scroll').evaluate((e) => { e.scrollTop = 0; });
    // The board draws the top of its columns again a frame after the scroll.
    const first = columnOrder('o1')[0];
    await column('Idea').locator(`.db-card[data-row="${first}"]`).waitFor();
    await column('Idea').locator('.db-card').first().focus();
    if ((await page.evaluate(() => document.activeElement?.dataset.row)) !== first) throw new Error('the focus is not on the first card');
    if ((await bigView.locator('.db-card[tabindex="0"]').count()) !== 1) throw new Error('not one tab stop on the board');
    for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowDown');
    const id = await page.evaluate(() => document.activeElement?.dataset.row);
    if (!id || columnOrder('o1').indexOf(id) !== 40) throw new Error(`the focus is on ${id}`);
    await page.keyboard.press('Alt+ArrowRight');
    // The drag before left the same words in the live region: wait for the write itself.
    const stage = () => big.db.rows.find((r) => r.id === id).values.stage?.select;
    await until('the card kept its column', () => stage() === 'o2');
    await bigView.locator('[aria-live="polite"]', { hasText: 'Moved to Writing' }).waitFor();
    // The card keeps the focus at the end of its new column, scrolled into view.
    await page.waitForFunction((d) => {
      const a = document.activeElement;
      if (a?.dataset.row !== d || !a.closest('.db-col')?.textContent.includes('Writing') || a !== a.parentElement.lastElementChild) return false;
      const r = a.getBoundingClientRect();
      const v = document.querySelector('.page-scroll').getBoundingClientRect();
      return r.top >= v.top && r.bottom <= v.bottom;
    }, id);
    const order = columnOrder('o2');
    if (order.at(-1) !== id) throw new Error('the card is not at the end of its new column');
  });

  // A table of 2,000 rows and 20 columns draws only the cells near the view,
  // sideways too: scrolled down and to its far right, each drawn cell sits
  // under its own column's header and shows its own row's value, and each row
  // keeps its title.
  let wide;
  await step('wide-table', async () => {
    const { account, space, make } = await personalSpace(page);
    const host = await make({ t: 'space', id: space }, 'Wide table');
    wide = fakeDatabase(`${host}-db`, 'Two thousand rows', Array.from({ length: 2000 }, (_, i) => `w${i}`), 13);
    await routeDatabase(page, wide, () => null);
    await invoke(page, 'page_edit', { account, id: host, ops: [{ op: 'new', specs: [{ t: 'child_db', a: { db: wide.db.id } }], parent: null, after: null }] });
    await page.locator('.sidebar .tree-row', { hasText: 'Wide table' }).first().click();
    await bigView.locator('.db-td.title', { hasText: 'The quiet harbour' }).first().waitFor();
    const cells = await bigView.locator('.db-td[data-r="0"]').count();
    if (cells >= 20 || cells < 3) throw new Error(`${cells} of a row's 20 cells drawn`);
    await page.locator('.page-scroll').evaluate((e) => { e.scrollTop = 30000; });
    await bigView.locator('.db-table-wrap').evaluate((e) => { e.scrollLeft = e.scrollWidth; });
    await bigView.locator('.db-td[data-c="19"]', { hasText: /^cell 8\d\d\.12$/ }).first().waitFor();
    const wrong = await bigView.evaluate((v) => {
      const heads = [...v.querySelectorAll('.db-th[role="columnheader"]')].map((h) => h.getBoundingClientRect());
      const out = [];
      for (const td of v.querySelectorAll('.db-td[data-c]')) {
        const c = Number(td.dataset.c);
        const r = td.getBoundingClientRect();
        if (Math.abs(r.left - heads[c].left) > 0.5 || Math.abs(r.width - heads[c].width) > 0.5) out.push(`cell ${td.dataset.r}/${c} at ${r.left}+${r.width}, its header at ${heads[c].left}+${heads[c].width}`);
        if (c >= 7 && td.textContent !== `cell ${td.dataset.r}.${c - 7}`) out.push(`cell ${td.dataset.r}/${c} shows "${td.textContent}"`);
      }
      if (v.querySelector('.db-td[data-c="1"]')) out.push('the second column is drawn at the far right');
      if (v.querySelectorAll('.db-td.title').length !== v.querySelectorAll('.db-tr[aria-rowindex]').length) out.push('a row without its title');
      return out.slice(0, 5);
    });
    if (wrong.length) throw new Error(wrong.join('; '));
  });
  await themed('wide-table-scrolled');

  // The back end's own database: made through its commands, edited in the view, kept over a reload.
  let real;
  await step('real-database', async () => {
    const { account, space } = await personalSpace(page);
    const op = (o) => invoke(page, 'db_op', { account, op: o });
    real = await op({ op: 'create', parent: { t: 'space', id: space }, title: 'Garden plan', inline: false, titleProp: 'Name', viewName: 'Table' });
    const kind = await op({ op: 'addProp', db: real, name: 'Kind', type: 'select' });
    await op({ op: 'addProp', db: real, name: 'Rows', type: 'number' });
    const herb = await op({ op: 'setOption', db: real, prop: kind, option: { id: '', name: 'Herb', color: 'green', k: '' } });
    await op({ op: 'setOption', db: real, prop: kind, option: { id: '', name: 'Fruit', color: 'red', k: '' } });
    await op({ op: 'addRow', db: real, title: 'Basil', values: { [kind]: { select: herb } } });
    await op({ op: 'addRow', db: real, title: 'Strawberry' });
    await page.reload();
    await page.locator('.sidebar .tree-row', { hasText: 'Garden plan' }).first().click();
    await page.locator('.db-view .db-td', { hasText: 'Basil' }).waitFor();
    await page.locator('.db-view .db-tr', { hasText: 'Basil' }).locator('.chip', { hasText: 'Herb' }).waitFor();
  });
  await step('real-edit', async () => {
    const rows = page.locator('.db-view .db-th-btn').filter({ hasText: 'Rows' });
    const col = await page.locator('.db-view .db-th-btn').evaluateAll((hs) => hs.findIndex((h) => h.textContent.trim() === 'Rows'));
    if (!(await rows.count()) || col < 0) throw new Error('no Rows column');
    await page.locator('.db-view .db-tr', { hasText: 'Basil' }).locator(`.db-td[data-c="${col}"]`).click();
    await page.locator('.db-popover input').fill('3,5');
    const saved = page.waitForResponse((r) => r.url().includes('/invoke/db_op') && (r.request().postData() ?? '').includes('"setValue"'));
    await page.locator('.db-popover input').press('Enter');
    await page.locator('.db-view .db-tr', { hasText: 'Basil' }).locator(`.db-td[data-c="${col}"]`).filter({ hasText: '3.5' }).waitFor();
    await saved;
    await page.reload();
    await page.locator('.db-view .db-tr', { hasText: 'Basil' }).locator(`.db-td[data-c="${col}"]`).filter({ hasText: '3.5' }).waitFor();
  });
});
process.exit(code);
