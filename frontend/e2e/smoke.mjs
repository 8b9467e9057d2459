// End-to-end run of the interface in Debian's Chromium against `plumwick --serve`
// on a temporary data folder: boot, create a page, the palette's search, theme and
// language switches, the settings dialog, and a reload that finds everything again.
// Usage: node e2e/smoke.mjs PLUMWICK_EXE ARTIFACT_DIR
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { run } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'smoke'), async ({ page, address, step }) => {
  await step('boot', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await page.locator('.titlebar').waitFor();
    if (page.url().includes('#t=')) throw new Error('the token stayed in the address bar');
  });
  await step('create-and-rename', async () => {
    await page.locator('.sb-new').click();
    // The new page opens first; renaming starts once it is shown, so that a
    // slow open does not land in the middle of the rename.
    await page.locator('.tree-row.selected').first().waitFor();
    await page.locator('.page-title').waitFor();
    await page.locator('.tree-row').first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Rename/ }).click();
    const field = page.locator('.title-edit');
    await field.fill('Garden plan');
    await field.press('Enter');
    await page.locator('.tree-row', { hasText: 'Garden plan' }).waitFor();
  });
  await step('palette-search', async () => {
    await page.keyboard.press('Control+k');
    const field = page.getByPlaceholder('Search or run a command…');
    await field.fill('Garden');
    await page.locator('.pal-row', { hasText: 'Garden plan' }).first().waitFor();
    await page.keyboard.press('Escape');
  });
  await step('theme', async () => {
    const before = await page.evaluate(() => document.documentElement.dataset.theme);
    await page.keyboard.press('Control+Shift+L');
    await page.waitForFunction((b) => document.documentElement.dataset.theme !== b, before);
  });
  await step('settings-and-language', async () => {
    await page.keyboard.press('Control+,');
    await page.locator('[data-tab="appearance"]').click();
    await page.locator('select[data-language]').selectOption('de');
    await page.locator('.set-nav h2', { hasText: 'Einstellungen' }).waitFor();
    await page.keyboard.press('Escape');
  });
  await step('reload', async () => {
    await page.reload();
    await page.locator('.tree-row', { hasText: 'Garden plan' }).waitFor();
    await page.waitForFunction(() => document.documentElement.lang === 'de');
  });
});
process.exit(code);
