// End-to-end pass over the main views, in Chromium against `plumwick --serve`:
// Home, a page, a tag, the inbox, shared pages, the trash, the settings, the
// palette and the hidden sidebar each draw in the light and the dark theme,
// with no page error and with what they list; the theme and the hidden sidebar
// are kept over a reload; a slow back end leaves the window empty until it has
// answered, then whole; a back end that stops turns the open page read-only
// under the connection bar. Screenshots: VIEW-light.png and VIEW-dark.png for
// each view, slow-waiting.png (before the back end answered), slow-start.png,
// stopped.png. The picture viewer (a double click on a picture) is one of
// the views: it alone shows, with the keyboard focus, and no other dialog.
// Usage: node e2e/views.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { crc32, deflateSync } from 'node:zlib';
import { frames, holdCalls, invoke, personalSpace, run } from './harness.mjs';

// A small picture (a PNG of w×h pixels in two colours), as base64.
function picture(w, h) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type, 'latin1'), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < h; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) rows.push(...(x < w / 2 ? [46, 125, 97] : [232, 196, 120]));
  }
  const png = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.from(rows))), chunk('IEND', Buffer.alloc(0))]);
  return png.toString('base64');
}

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
    const photo = await make({ t: 'page', id: book }, 'Seed photos');
    const att = await invoke(page, 'add_attachment', { account, page: photo, path: null, data: picture(160, 120), name: 'beds.png', mime: 'image/png' });
    await invoke(page, 'page_edit', { account, id: photo, ops: [{ op: 'new', spec: { t: 'image', a: { att: att.id } }, parent: null, after: null }] });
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
    ['viewer', async () => {
      await page.keyboard.press('Escape');
      const row = page.locator('.sidebar .tree-row', { hasText: 'Garden' });
      if ((await row.getAttribute('aria-expanded')) !== 'true') await row.locator('.arrow').click();
      await page.locator('.sidebar .tree-kids .tree-row', { hasText: 'Seed photos' }).click();
      await page.locator('.page [data-block] img').dblclick();
      await page.locator('.viewer').waitFor();
      if (await page.locator('[data-placeholder], .dialog').count()) fail('a dialog behind the viewer', await page.locator('[data-placeholder]').allInnerTexts());
      await page.keyboard.press('Escape');
      await page.locator('.viewer').waitFor({ state: 'detached' });
      await page.locator('.page [data-block] img').dblclick();
      await page.locator('.viewer').waitFor();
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
    // The back end answers nothing until the window has been looked at, then
    // every answer takes 700 ms: nothing half-drawn shows meanwhile.
    const slow = async (route) => { await new Promise((r) => setTimeout(r, 700)); await route.continue().catch(() => {}); };
    await page.route('**/invoke/**', slow);
    const held = await holdCalls(page, '**/invoke/**');
    try {
      await page.reload();
      await held.reached;
      await frames(page);
      if (await page.locator('.frame').count()) fail('the window before the back end answered', 'drawn');
      // The entry page comes with the chosen theme: a dark window never flashes light.
      if (await theme() !== 'dark') fail('the theme before the back end answered', await theme());
      await page.screenshot({ path: join(artifacts, 'views', 'slow-waiting.png') });
    } finally {
      await held.release();
    }
    await page.locator('.sidebar .sb-link', { hasText: 'Planting plan' }).waitFor({ timeout: 30000 });
    await page.unroute('**/invoke/**', slow);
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
