// End-to-end path of a long import: its progress row, Cancel, the cancelled
// ending in the chosen language, and a reload in the middle of a run, which
// finds the running job again from its events; in both themes.
// Usage: node e2e/filejobs.mjs PLUMWICK_EXE ARTIFACT_DIR
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { invoke, personalSpace, run } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);
const NOTES = 3000;

// A folder of `n` short notes inside `dir`.
function notes(dir, n) {
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < n; i++) writeFileSync(join(dir, `note-${i}.md`), `# Note ${i}\n\nA line of text in note ${i}.\n`);
  return dir;
}

const code = await run(exe, join(artifacts, 'filejobs'), async ({ page, address, step }) => {
  const row = page.locator('.file-job');
  const topPages = async () => {
    const { account, space } = await personalSpace(page);
    return (await invoke(page, 'children', { account, parent: { t: 'space', id: space } })).length;
  };
  let folder = '';
  let data = '';
  let before = 0;
  // The picker answers with the folder of notes, which lies in the data folder.
  const startImport = async () => {
    await page.keyboard.press('Control+,');
    await page.locator('[data-tab="io"]').click();
    await page.locator('.set-row button', { hasText: /^Import/ }).click();
    await page.locator('.dlg-list .list-row').nth(1).click();
    await row.locator('.tsub').waitFor();
  };

  await step('import-shows-progress', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    const { dataDir } = await invoke(page, 'app_info');
    data = dataDir;
    folder = notes(join(dataDir, 'notes-to-import'), NOTES);
    await page.route('**/invoke/pick_paths', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: [folder] }) }));
    await startImport();
    if (!(await row.locator('progress').isVisible())) throw new Error('no progress bar');
  });

  await step('cancel-stops-the-import', async () => {
    await row.locator('button', { hasText: 'Cancel' }).click();
    await page.locator('.toast', { hasText: 'Import cancelled' }).waitFor();
    await row.waitFor({ state: 'detached' });
    // The dialog stays open for another choice; what came in before the cancel stays.
    await page.locator('.dlg-list .list-row').first().waitFor();
    const pages = await topPages();
    if (pages >= NOTES) throw new Error(`all ${pages} pages were imported`);
  });

  await step('reload-finds-the-running-job-dark', async () => {
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+Shift+L');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    // Long enough that it still runs once the tab is back.
    folder = notes(join(data, 'more-notes'), 3 * NOTES);
    before = await topPages();
    await startImport();
    await page.reload();
    await page.locator('.sidebar').waitFor();
    await row.locator('.tsub').waitFor();
  });

  await step('cancel-after-reload', async () => {
    await row.locator('button', { hasText: 'Cancel' }).click();
    await row.waitFor({ state: 'detached' });
    await page.waitForTimeout(500);
    if ((await topPages()) - before >= 3 * NOTES) throw new Error('the import was not cancelled');
  });
});
process.exit(code);
