// End-to-end path of a page template, in Chromium against `plumwick --serve`:
// a page is saved as a template from its page menu, the command palette then
// offers a new page from it, and the page made from it opens with the
// template's blocks. Screenshots: each step, and palette-light.png /
// palette-dark.png with the template's row.
// Usage: node e2e/templates.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { editorKit, invoke, personalSpace, run, shotBothThemes, trackEdits } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'templates'), async ({ page, address, step }) => {
  const { blocks, expectTexts, writeIn } = editorKit(page);
  const edits = trackEdits(page);
  let account;

  await step('write-page', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    ({ account } = await personalSpace(page));
    await writeIn('Meetings', 'Weekly review');
    await page.keyboard.type('Wins of the week');
    await edits.settled();
    await expectTexts(['Wins of the week']);
  });

  await step('save-as-template', async () => {
    await page.locator('[data-page-menu]').first().click();
    await page.getByRole('menuitem', { name: /^Save as template$/ }).click();
    await page.locator('form.prompt input').fill('Weekly');
    await page.keyboard.press('Enter');
    await page.locator('.toast', { hasText: 'Template saved' }).waitFor();
    const listed = await invoke(page, 'templates', { account });
    if (listed.map((t) => t.name).join() !== 'Weekly') throw new Error(`templates ${JSON.stringify(listed)}`);
  });

  await step('palette-offers-template', async () => {
    await page.keyboard.press('Control+k');
    await page.locator('.palette input').waitFor();
    // A few templates are offered before anything is typed, and by their name.
    await page.locator('.pal-row', { hasText: 'New page from template “Weekly”' }).waitFor();
    await page.locator('.palette input').fill('weekly');
    await page.locator('.pal-row', { hasText: 'New page from template “Weekly”' }).waitFor();
    await shotBothThemes(page, join(artifacts, 'templates'), 'palette', 300);
  });

  await step('new-page-from-template', async () => {
    const before = (await invoke(page, 'recently_updated', { account, limit: 50 })).length;
    await page.locator('.pal-row', { hasText: 'New page from template “Weekly”' }).click();
    await page.locator('.palette').waitFor({ state: 'detached' });
    // The new page goes beside the open one, in its notebook, and opens.
    await page.locator('.sidebar .tree-kids .tree-row', { hasText: 'Weekly review' }).nth(1).waitFor();
    await page.locator('.page-title .field', { hasText: 'Weekly review' }).waitFor();
    await expectTexts(['Wins of the week']);
    await blocks.first().waitFor();
    const after = await invoke(page, 'recently_updated', { account, limit: 50 });
    if (after.length !== before + 1) throw new Error(`pages before ${before}, after ${after.length}`);
  });
});
process.exit(code);
