// End-to-end path of a long import from a page's menu (the notes go under that
// page): its progress row, Cancel, the cancelled ending in the chosen language,
// and a reload in the middle of a run, which finds the running job again from
// its events; in both themes.
// Usage: node e2e/filejobs.mjs PLUMWICK_EXE ARTIFACT_DIR
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { editorKit, invoke, personalSpace, run } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);
// Cancel goes out while the back end is held still, so it finds the import
// running however fast the machine is; the import left running over a reload
// starts at eight times as many notes.
const NOTES = 6000;

// A folder of `n` short notes inside `dir`.
function notes(dir, n) {
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < n; i++) writeFileSync(join(dir, `note-${i}.md`), `# Note ${i}\n\nA line of text in note ${i}.\n`);
  return dir;
}

const code = await run(exe, join(artifacts, 'filejobs'), async ({ page, address, step, backend }) => {
  const row = page.locator('.file-job');
  const { writeIn } = editorKit(page);
  // The notes go under one page, so the tree stays short while thousands come in.
  let landing = null;
  // Each import is one page named after its folder, with the notes below it.
  const children = (id) => invoke(page, 'children', { account: landing.account, parent: { t: 'page', id } });
  const imported = async () => {
    let n = 0;
    for (const folder of await children(landing.id)) n += (await children(folder.id)).length;
    return n;
  };
  let folder = '';
  let data = '';
  let before = 0;
  // The notes of the import the reload finds running.
  let total = 0;
  // The page menu's import, with the picker answering the folder of notes (in
  // the data folder); the back end is held still from its first progress on.
  const startImport = async () => {
    await page.locator('[data-page-menu]').first().click();
    await page.getByRole('menuitem', { name: 'Notion or Markdown archive (.zip)' }).click();
    await page.locator('.dlg-list .list-row').nth(1).click();
    await row.locator('.tsub').waitFor();
    backend.pause();
  };
  // Cancel sent while the back end is held, then the back end let go.
  const cancel = async () => {
    try {
      const sent = page.waitForRequest('**/invoke/cancel_file_job');
      await row.locator('button', { hasText: 'Cancel' }).click();
      await sent;
    } finally {
      backend.resume();
    }
  };
  // An import of `n` notes left running while the tab reloads. True when the
  // tab shows it again with at most half of it written, the back end then held
  // still so that Cancel finds it running; false when it ended, or nearly, before
  // the tab was back (a fast machine, or a loaded one, may import the notes in
  // the time the tab takes to load).
  const reloadDuring = async (n) => {
    folder = notes(join(data, `more-notes-${n}`), n);
    before = await imported();
    total = n;
    await startImport();
    backend.resume();
    await page.reload();
    await page.locator('.page-title .field', { hasText: 'Landing' }).waitFor();
    // A running job sends its progress every 100 ms.
    const progress = row.locator('.tsub');
    const shown = () => progress.waitFor({ timeout: 5000 }).then(() => true, () => false);
    if (!(await shown())) {
      if ((await imported()) - before >= n) return false;
      await progress.waitFor();
    }
    backend.pause();
    const written = /Pages written: ([\d,]+)/.exec((await progress.textContent()) ?? '');
    if (!written || Number(written[1].replaceAll(',', '')) <= n / 2) return true;
    backend.resume();
    await row.waitFor({ state: 'detached' });
    return false;
  };

  await step('import-shows-progress', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await writeIn('Imports', 'Landing');
    const { account, space } = await personalSpace(page);
    const book = (await invoke(page, 'children', { account, parent: { t: 'space', id: space } })).find((p) => p.title === 'Imports');
    const id = (await invoke(page, 'children', { account, parent: { t: 'page', id: book.id } })).find((p) => p.title === 'Landing').id;
    landing = { account, id };
    const { dataDir } = await invoke(page, 'app_info');
    data = dataDir;
    folder = notes(join(dataDir, 'notes-to-import'), NOTES);
    await page.route('**/invoke/pick_paths', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: [folder] }) }));
    await startImport();
    if (!(await row.locator('progress').isVisible())) throw new Error('no progress bar');
  });

  await step('cancel-stops-the-import', async () => {
    await cancel();
    await page.locator('.toast', { hasText: 'Import cancelled' }).waitFor();
    await row.waitFor({ state: 'detached' });
    // The dialog stays open for another choice; what came in before the cancel stays.
    await page.locator('.dlg-list .list-row').first().waitFor();
    const pages = await imported();
    if (pages >= NOTES) throw new Error(`all ${pages} pages were imported`);
  });

  await step('reload-finds-the-running-job-dark', async () => {
    await page.keyboard.press('Escape');
    await page.locator('.dlg-list').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+Shift+L');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    // Larger imports until one still runs once the tab is back.
    for (let n = 8 * NOTES; !(await reloadDuring(n)); n *= 2) {
      if (n >= 16 * NOTES) throw new Error(`each import ended before the tab was back, the last of ${n} notes`);
      console.log(`the import of ${n} notes ended before the tab was back; again with ${2 * n}`);
    }
  });

  await step('cancel-after-reload', async () => {
    await cancel();
    await row.waitFor({ state: 'detached' });
    const pages = (await imported()) - before;
    if (pages >= total) throw new Error(`all ${pages} pages were imported`);
  });
});
process.exit(code);
