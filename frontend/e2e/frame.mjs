// End-to-end paths of the frame's page actions in Chromium against
// `plumwick --serve`: moving a page with the move dialog and by dragging it in
// the sidebar, duplicating, trashing and restoring, favourites and tags, each
// checked in the page and in what the back end answers, and a reload that
// finds all of it again.
// Usage: node e2e/frame.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { dragOnto, invoke, run } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'frame'), async ({ page, address, step }) => {
  const exact = (t) => new RegExp(`^${t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
  const row = (title) => page.locator('.sidebar .tree-row').filter({ has: page.locator('.title', { hasText: exact(title) }) });
  const openRow = async (title) => {
    const r = row(title);
    if ((await r.getAttribute('aria-expanded')) !== 'true') await r.locator('.arrow').click();
    await page.waitForFunction((t) => [...document.querySelectorAll('.sidebar .tree-row')]
      .some((e) => e.querySelector('.title')?.textContent === t && e.getAttribute('aria-expanded') === 'true'), title);
  };
  const rowMenu = async (r, item) => {
    await r.click({ button: 'right' });
    await page.getByRole('menuitem', { name: item }).click();
  };
  const typeTitle = async (title) => {
    const field = page.locator('.page-title .field');
    await page.locator('.page-title .field.empty').waitFor();
    await field.click();
    await page.keyboard.type(title);
    await row(title).waitFor();
  };

  // The personal space's tree as the back end has it: one title a line,
  // indented by depth.
  const tree = async () => {
    const account = (await invoke(page, 'accounts_view'))[0].id;
    const personal = (await invoke(page, 'spaces', { account })).find((s) => s.kind === 'personal');
    const lines = [];
    const walk = async (parent, depth) => {
      for (const k of await invoke(page, 'children', { account, parent })) {
        lines.push('  '.repeat(depth) + k.title);
        if (k.hasChildren) await walk({ t: 'page', id: k.id }, depth + 1);
      }
    };
    await walk({ t: 'space', id: personal.id }, 0);
    return lines;
  };
  const expectTree = async (want) => {
    const until = Date.now() + 10000;
    let got;
    while (JSON.stringify(got = await tree()) !== JSON.stringify(want)) {
      if (Date.now() > until) throw new Error(`saved tree\n  ${got.join('\n  ')}\nwanted\n  ${want.join('\n  ')}`);
      await page.waitForTimeout(100);
    }
  };
  const account = () => invoke(page, 'accounts_view').then((l) => l[0].id);

  await step('set-up', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    for (const nb of ['Orchard', 'Archive']) {
      await page.locator('.sb-new').click();
      await typeTitle(nb);
    }
    // Two pages inside "Orchard", added from its row.
    for (const title of ['Apple tree', 'Pear tree']) {
      await row('Orchard').hover();
      await row('Orchard').getByRole('button', { name: 'Add a page inside' }).click();
      await typeTitle(title);
    }
    await expectTree(['Orchard', '  Apple tree', '  Pear tree', 'Archive']);
  });

  await step('move-by-dialog', async () => {
    // "Pear tree" is the open page: its menu in the navigation bar moves it.
    await page.locator('[data-page-menu]').click();
    await page.getByRole('menuitem', { name: /^Move to$/ }).click();
    const dialog = page.locator('[role="dialog"]').filter({ hasText: 'Move “Pear tree” to' });
    await dialog.locator('input').fill('Archive');
    await dialog.locator('.list-row').filter({ has: page.locator('.title', { hasText: exact('Archive') }) }).click();
    await dialog.waitFor({ state: 'detached' });
    await expectTree(['Orchard', '  Apple tree', 'Archive', '  Pear tree']);
    await openRow('Archive');
    await page.locator('.sidebar .tree-kids .tree-row', { hasText: 'Pear tree' }).waitFor();
  });

  await step('move-by-drag', async () => {
    // Dropped on the middle of a row, a page goes inside it, at the end.
    await openRow('Orchard');
    const target = row('Archive');
    const box = await target.boundingBox();
    await dragOnto(page, row('Apple tree'), target, { x: box.width / 2, y: box.height / 2 }, 'drop-in');
    await expectTree(['Orchard', 'Archive', '  Pear tree', '  Apple tree']);
    await page.waitForFunction(() => {
      const titles = [...document.querySelectorAll('.sidebar .tree-row .title')].map((e) => e.textContent);
      return titles.indexOf('Apple tree') > titles.indexOf('Archive') && titles.indexOf('Apple tree') > titles.indexOf('Pear tree');
    });
  });

  await step('duplicate', async () => {
    // The copy lands after the page, with its title, and opens.
    await rowMenu(row('Apple tree'), /^Duplicate/);
    await page.locator('.toast', { hasText: 'Page duplicated' }).waitFor();
    await expectTree(['Orchard', 'Archive', '  Pear tree', '  Apple tree', '  Apple tree']);
    await row('Apple tree').nth(1).and(page.locator('.selected')).waitFor();
  });

  await step('trash-and-restore', async () => {
    await rowMenu(row('Apple tree').nth(1), /^Move to Trash/);
    await page.waitForFunction(() => [...document.querySelectorAll('.sidebar .tree-row .title')].filter((e) => e.textContent === 'Apple tree').length === 1);
    await expectTree(['Orchard', 'Archive', '  Pear tree', '  Apple tree']);
    await page.locator('.sb-foot .sb-link', { hasText: exact('Trash') }).click();
    const entry = page.locator('[data-view="trash"] .list-row', { hasText: 'Apple tree' });
    await entry.getByRole('button', { name: 'Restore' }).click();
    await page.locator('[data-view="trash"] .empty-state').waitFor();
    await expectTree(['Orchard', 'Archive', '  Pear tree', '  Apple tree', '  Apple tree']);
    await row('Apple tree').nth(1).waitFor();
  });

  await step('favourite', async () => {
    await row('Pear tree').click();
    await page.locator('.page-title .field', { hasText: 'Pear tree' }).waitFor();
    await page.getByRole('button', { name: 'Add to Favorites' }).click();
    await page.getByRole('button', { name: 'Remove from Favorites' }).waitFor();
    const fav = page.locator('.sidebar .sb-link[data-row]', { hasText: 'Pear tree' });
    await fav.waitFor();
    // The favourites list opens the page from anywhere.
    await page.locator('.sb-nav .sb-link', { hasText: exact('Home') }).click();
    await page.locator('.page-title').waitFor({ state: 'detached' });
    await fav.click();
    await page.locator('.page-title .field', { hasText: 'Pear tree' }).waitFor();
    // The navigation bar and the page's properties name the page and its maker.
    await page.locator('.navbar .crumb.current', { hasText: 'Pear tree' }).waitFor();
    await page.locator('.page .props .prop', { hasText: 'Created by' }).filter({ hasText: 'You' }).waitFor();
    const saved = await invoke(page, 'favorites', { account: await account() });
    if (saved.map((f) => f.title).join() !== 'Pear tree') throw new Error(`saved favourites ${JSON.stringify(saved)}`);
  });

  await step('tag', async () => {
    await page.locator('[data-page-menu]').click();
    await page.getByRole('menuitem', { name: /^Tags$/ }).click();
    await page.getByRole('menuitem', { name: /^New tag$/ }).click();
    await page.locator('form.prompt input').fill('fruit');
    await page.keyboard.press('Enter');
    await page.locator('.page .props .chip', { hasText: exact('fruit') }).waitFor();
    await page.locator('.sidebar .tags .chip', { hasText: 'fruit' }).click();
    await page.locator('[data-view="tag"] .list-row', { hasText: 'Pear tree' }).waitFor();
  });

  await step('reload-finds-all', async () => {
    await page.reload();
    await page.locator('.sidebar .tags .chip', { hasText: 'fruit' }).waitFor();
    await page.locator('.sidebar .sb-link[data-row]', { hasText: 'Pear tree' }).waitFor();
    await openRow('Archive');
    await row('Apple tree').nth(1).waitFor();
    await expectTree(['Orchard', 'Archive', '  Pear tree', '  Apple tree', '  Apple tree']);
    await page.locator('.sidebar .tags .chip', { hasText: 'fruit' }).click();
    await page.locator('[data-view="tag"] .list-row', { hasText: 'Pear tree' }).click();
    await page.locator('.page .props .chip', { hasText: exact('fruit') }).waitFor();
    await page.getByRole('button', { name: 'Remove from Favorites' }).waitFor();
    await page.locator('.sb-foot .sb-link', { hasText: exact('Trash') }).click();
    await page.locator('[data-view="trash"] .empty-state').waitFor();
  });
});
process.exit(code);
