// End-to-end pass over the main views, in Chromium against `plumwick --serve`:
// Home, a page, a tag, the inbox, shared pages, the trash, the settings, the
// palette and the hidden sidebar each draw in the light and the dark theme,
// with no page error and with what they list; the theme and the hidden sidebar
// are kept over a reload; a slow back end leaves the window empty until it has
// answered, then whole; a back end that stops turns the open page read-only
// under the connection bar. Screenshots: VIEW-light.png and VIEW-dark.png for
// each view, slow-waiting.png (before the back end answered), slow-start.png,
// stopped.png.
// Usage: node e2e/views.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { invoke, personalSpace, run } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'views'), async ({ page, address, step, backend }) => {
  const fail = (what, got) => { throw new Error(`${what}: ${JSON.stringify(got, null, 1)}`); };
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  const sb = (name) => page.locator('.sidebar .sb-link', { hasText: new RegExp(`^\\s*${name}`) }).first();
  const rows = (view) => page.locator(`[data-view="${view}"] .list-row`);

  await step('setup', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    const { account, space, make } = await personalSpace(page);
    const book = await make({ t: 'space', id: space }, 'Garden');
    const plan = await make({ t: 'page', id: book }, 'Planting plan');
    const gone = await make({ t: 'page', id: book }, 'Old list');
    await invoke(page, 'set_favorite', { account, id: plan, favorite: true });
    const tag = await invoke(page, 'create_tag', { account, name: 'seeds', parent: null });
    await invoke(page, 'set_page_tags', { account, id: plan, tags: [tag] });
    await invoke(page, 'trash_page', { account, id: gone });
    await page.reload();
    await page.locator('.sidebar .sb-link', { hasText: 'Planting plan' }).waitFor();
  });

  // Each view, reached the way a person does, and what it must show.
  const views = [
    ['home', async () => { await sb('Home').click(); await page.locator('[data-view="home"]').waitFor(); }],
    ['page', async () => {
      await page.locator('.sidebar .sb-link', { hasText: 'Planting plan' }).click();
      await page.locator('.page-title .field', { hasText: 'Planting plan' }).waitFor();
      await page.locator('.page .props .chip', { hasText: 'seeds' }).waitFor();
    }],
    ['tag', async () => {
      await page.locator('.sidebar .tags .chip', { hasText: 'seeds' }).click();
      await rows('tag').filter({ hasText: 'Planting plan' }).waitFor();
    }],
    ['inbox', async () => { await sb('Inbox').click(); await page.locator('[data-view="inbox"]').waitFor(); }],
    ['shared', async () => { await sb('Shared').click(); await page.locator('[data-view="shared"]').waitFor(); }],
    ['trash', async () => { await sb('Trash').click(); await rows('trash').filter({ hasText: 'Old list' }).waitFor(); }],
    ['settings', async () => {
      await page.keyboard.press('Control+,');
      await page.locator('[data-tab="appearance"]').click();
      await page.locator('.theme-card.on').waitFor();
    }],
    ['palette', async () => {
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+k');
      await page.locator('.palette input').fill('plan');
      await page.locator('.pal-row', { hasText: 'Planting plan' }).first().waitFor();
    }],
    ['collapsed', async () => {
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+\\');
      await page.locator('.sidebar').waitFor({ state: 'detached' });
    }],
  ];
  const pass = async (mode) => {
    for (const [name, show] of views) {
      await step(`${name}-${mode}`, async () => {
        await show();
        await page.mouse.move(1, 500);
        if (await theme() !== mode) fail(`the ${name} view's theme`, await theme());
      });
    }
    // The sidebar comes back for the next pass.
    await page.keyboard.press('Control+\\');
    await page.locator('.sidebar').waitFor();
  };

  await pass('light');
  await page.keyboard.press('Control+Shift+L');
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  await page.waitForTimeout(400);
  await pass('dark');

  await step('reload-keeps-look', async () => {
    await page.keyboard.press('Control+\\');
    await page.locator('.sidebar').waitFor({ state: 'detached' });
    await page.reload();
    await page.locator('.navbar').waitFor();
    if (await theme() !== 'dark') fail('the theme after a reload', await theme());
    if (await page.locator('.sidebar').count()) fail('the hidden sidebar after a reload', 'shown');
    await page.keyboard.press('Control+\\');
    await page.locator('.sidebar').waitFor();
  });

  await step('slow-start', async () => {
    // Every answer takes 700 ms: nothing half-drawn shows meanwhile.
    await page.route('**/invoke/**', async (route) => { await new Promise((r) => setTimeout(r, 700)); await route.continue().catch(() => {}); });
    await page.reload();
    await page.waitForTimeout(500);
    if (await page.locator('.frame').count()) fail('the window before the back end answered', 'drawn');
    // The entry page comes with the chosen theme: a dark window never flashes light.
    if (await theme() !== 'dark') fail('the theme before the back end answered', await theme());
    await page.screenshot({ path: join(artifacts, 'views', 'slow-waiting.png') });
    await page.locator('.sidebar .sb-link', { hasText: 'Planting plan' }).waitFor({ timeout: 30000 });
    await page.unroute('**/invoke/**');
    if (await theme() !== 'dark') fail('the theme after a slow start', await theme());
  });

  await step('stopped', async () => {
    await page.locator('.sidebar .sb-link', { hasText: 'Planting plan' }).click();
    await page.locator('.page-title .field', { hasText: 'Planting plan' }).waitFor();
    await backend.stop();
    await page.locator('.conn-bar[data-link="down"]').waitFor({ timeout: 10000 });
    await page.locator('.page-title .field[contenteditable="false"]').waitFor();
  });
});
process.exit(code);
