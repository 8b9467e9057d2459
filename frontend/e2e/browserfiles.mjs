// Import and export in a browser tab, where no native file dialog opens: a
// Markdown file and a folder come in through the browser's own file picker,
// and a page goes out as a download with the page's bytes; nothing is left in
// the staging folder afterwards, and what a stopped run left there goes at the
// next start. In both themes.
// Usage: node e2e/browserfiles.mjs PLUMWICK_EXE ARTIFACT_DIR
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { editorKit, invoke, personalSpace, run, shotBothThemes } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);
const shots = join(artifacts, 'browserfiles');
// The program serves the tab without a display, whatever this machine has.
delete process.env.DISPLAY;
delete process.env.WAYLAND_DISPLAY;

const code = await run(exe, shots, async ({ page, address, step, backend }) => {
  const { writeIn } = editorKit(page);
  let landing = null;
  let data = '';
  const titles = async (parent) =>
    (await invoke(page, 'children', { account: landing.account, parent })).map((p) => p.title);
  const openImport = async () => {
    await page.locator('[data-page-menu]').first().click();
    await page.getByRole('menuitem', { name: 'Notion or Markdown archive (.zip)' }).click();
    await page.locator('.dlg-list .list-row').first().waitFor();
  };
  // Clicks the dialog's row `n` and answers the browser's picker with `files`.
  const importThrough = async (n, files) => {
    const chooser = page.waitForEvent('filechooser');
    await page.locator('.dlg-list .list-row').nth(n).click();
    await (await chooser).setFiles(files);
  };
  const staged = () => (existsSync(join(data, 'staging')) ? readdirSync(join(data, 'staging')) : []);
  // The staging folder is emptied right after the import or the download.
  const nothingStaged = async () => {
    for (let i = 0; i < 50 && staged().length; i++) await page.waitForTimeout(100);
    if (staged().length) throw new Error(`left in staging: ${staged()}`);
  };

  await step('import-dialog', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await writeIn('Imports', 'Landing');
    const { account, space } = await personalSpace(page);
    const child = async (parent, title) => (await invoke(page, 'children', { account, parent })).find((p) => p.title === title).id;
    landing = { account, id: await child({ t: 'page', id: await child({ t: 'space', id: space }, 'Imports') }, 'Landing') };
    data = (await invoke(page, 'app_info')).dataDir;
    await openImport();
    await shotBothThemes(page, shots, 'import-dialog', 200);
  });

  await step('import-markdown-through-the-browser', async () => {
    const chooser = page.waitForEvent('filechooser');
    await page.locator('.dlg-list .list-row', { hasText: 'Markdown / HTML' }).click();
    const fc = await chooser;
    if (!fc.isMultiple()) throw new Error('the picker takes one file only');
    await fc.setFiles({ name: 'Hello.md', mimeType: 'text/markdown', buffer: Buffer.from('# Hello\n\nFrom the browser picker.\n') });
    await page.locator('.toast', { hasText: '1 page imported' }).waitFor();
    await page.locator('.dlg-list').waitFor({ state: 'detached' });
    if (!(await titles({ t: 'page', id: landing.id })).includes('Hello')) throw new Error('no page Hello under Landing');
    await nothingStaged();
    await shotBothThemes(page, shots, 'imported-file', 200);
  });

  await step('import-folder-through-the-browser', async () => {
    const root = mkdtempSync(join(tmpdir(), 'plumwick-e2e-folder-'));
    const dir = join(root, 'Trip');
    mkdirSync(join(dir, 'Days'), { recursive: true });
    try {
      writeFileSync(join(dir, 'Plan.md'), '# Plan\n\nPack the bags.\n');
      writeFileSync(join(dir, 'Days', 'Monday.md'), '# Monday\n\nThe museum.\n');
      await openImport();
      await importThrough(1, dir);
      // The folder comes in as one page named after it, its files below it.
      await page.locator('.toast', { hasText: '1 page imported' }).first().waitFor();
      await page.locator('.dlg-list').waitFor({ state: 'detached' });
      const all = [];
      const walk = async (parent) => {
        for (const p of await invoke(page, 'children', { account: landing.account, parent })) {
          all.push(p.title);
          await walk({ t: 'page', id: p.id });
        }
      };
      await walk({ t: 'page', id: landing.id });
      for (const t of ['Trip', 'Plan', 'Monday']) if (!all.includes(t)) throw new Error(`no page ${t}: ${JSON.stringify(all)}`);
      const top = await invoke(page, 'children', { account: landing.account, parent: { t: 'page', id: landing.id } });
      if (!top.some((p) => p.title === 'Trip') || top.some((p) => p.title === 'Plan'))
        throw new Error(`the folder's files are not under its page: ${JSON.stringify(top.map((p) => p.title))}`);
      await nothingStaged();
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  await step('export-page-as-download', async () => {
    await page.locator('.page-title .field', { hasText: 'Landing' }).waitFor();
    const download = page.waitForEvent('download');
    await page.locator('[data-page-menu]').first().click();
    await page.getByRole('menuitem', { name: 'Export' }).hover();
    await page.getByRole('menuitem', { name: 'Markdown (.md)' }).click();
    const d = await download;
    if (d.suggestedFilename() !== 'Landing.md') throw new Error(`download named ${d.suggestedFilename()}`);
    const text = readFileSync(await d.path(), 'utf8');
    if (!text.includes('Landing')) throw new Error(`download bytes: ${JSON.stringify(text.slice(0, 200))}`);
    await page.locator('.toast', { hasText: 'Exported to Landing.md' }).waitFor();
    await nothingStaged();
    await shotBothThemes(page, shots, 'exported-download', 200);
  });

  await step('leftovers-go-at-start', async () => {
    const left = join(data, 'staging', '0'.repeat(32));
    mkdirSync(left, { recursive: true });
    writeFileSync(join(left, 'half.md'), '# Half an upload\n');
    await backend.stop();
    await backend.start();
    for (let i = 0; i < 50 && existsSync(left); i++) await page.waitForTimeout(100);
    if (existsSync(left)) throw new Error('the staging folder of the stopped run is still there');
  });
});
process.exit(code);
