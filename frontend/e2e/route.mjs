// End-to-end path of a reload: the tab comes back to the page it showed, not
// to Home, with the page's row opened and selected in the tree, in both themes.
// Usage: node e2e/route.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { editorKit, frames, invoke, run, trackEdits, until } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'route'), async ({ page, address, step }) => {
  const { expectTexts, writeIn } = editorKit(page);
  const edits = trackEdits(page);
  const title = page.locator('.page-title .field', { hasText: 'Rivers of the north' });
  const row = page.locator('.sidebar .tree-kids .tree-row.selected', { hasText: 'Rivers of the north' });
  const notebook = page.locator('.sidebar .tree-row', { hasText: 'Atlas' });

  await step('open-page', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await writeIn('Atlas', 'Rivers of the north');
    await page.keyboard.type('The long one runs to the sea.');
    await row.waitFor();
    // Closed, so that only the reload can open it again.
    await notebook.first().locator('.arrow').click();
    await row.waitFor({ state: 'detached' });
  });

  for (const theme of ['light', 'dark']) {
    await step(`reload-${theme}`, async () => {
      const flip = (await page.evaluate(() => document.documentElement.dataset.theme)) !== theme;
      if (flip) await page.keyboard.press('Control+Shift+L');
      // Reloaded once the back end has the text and the theme chosen.
      await edits.settled();
      if (flip) await until(`the theme saved is not ${theme}`, async () => (await invoke(page, 'app_info')).settings.theme === theme);
      await page.reload();
      await title.waitFor();
      await expectTexts(['The long one runs to the sea.']);
      await row.waitFor();
      if (!(await row.isVisible())) throw new Error('the open page is not shown in the tree');
      if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== theme) throw new Error(`not in the ${theme} theme`);
    });
  }

  await step('back-stays-home-after-reload', async () => {
    await page.locator('.sidebar').getByText('Home', { exact: true }).first().click();
    await title.waitFor({ state: 'detached' });
    await page.reload();
    await page.locator('[data-view="home"]').waitFor();
    await frames(page);
    if (await title.count()) throw new Error('a reload on Home opened the page again');
  });
});
process.exit(code);
