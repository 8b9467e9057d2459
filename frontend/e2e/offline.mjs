// End-to-end path of a back end that stops while the user types: the page turns
// read-only at once under a bar that says so, nothing typed afterwards shows,
// a tab left from before a restart learns that it must open the new address,
// and there the edits that did not arrive are offered again, so that what the
// user saw typed ends up saved.
// Usage: node e2e/offline.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { editorKit, frames, run, trackEdits } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'offline'), async ({ page, address, step, backend }) => {
  const edits = trackEdits(page);
  const { field, texts, expectTexts, writeIn, reopen } = editorKit(page);
  const bar = page.locator('.conn-bar');
  let seen = [];

  await step('open-page', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await writeIn('Travel log', 'Packing list');
    await page.keyboard.type('boots');
    await edits.settled();
  });

  await step('stop-while-typing', async () => {
    const typing = page.keyboard.type(' and a warm hat for the pass', { delay: 50 });
    // Stopped once the first words show, with the rest still to come.
    await page.waitForFunction((s) => document.querySelector(s)?.textContent.startsWith('boots and'), '.page .blocks [data-block] .field');
    await backend.stop();
    await typing.catch(() => {});
    await page.locator('.conn-bar[data-link="down"]').waitFor({ timeout: 5000 });
    if ((await field(0).getAttribute('contenteditable')) !== 'false') throw new Error('the page still takes typing');
    seen = await texts();
    await page.keyboard.type('unseen');
    await frames(page);
    const now = await texts();
    if (JSON.stringify(now) !== JSON.stringify(seen)) throw new Error(`typing showed while stopped: ${JSON.stringify(now)} after ${JSON.stringify(seen)}`);
    const words = await bar.innerText();
    if (!words.includes('Plumwick is not answering') || !words.includes('open the address')) throw new Error(`bar says ${JSON.stringify(words)}`);
    if (seen[0] !== 'boots' && !words.includes('did not reach Plumwick')) throw new Error(`"${seen[0]}" shown without a warning`);
  });

  let fresh = '';
  await step('restarted-with-new-token', async () => {
    fresh = await backend.start();
    if (new URL(fresh).origin !== new URL(address).origin) throw new Error(`the port changed: ${fresh} after ${address}`);
    await page.locator('.conn-bar[data-link="forbidden"]').waitFor({ timeout: 15000 });
    const words = await bar.innerText();
    if (!words.includes('no longer connected')) throw new Error(`bar says ${JSON.stringify(words)}`);
  });

  await step('offered-again-at-new-address', async () => {
    // Opened in this same tab, as a person pastes it into the address bar.
    await page.goto(fresh);
    await page.locator('.sidebar').waitFor();
    if (!(await page.locator('.page-title .field', { hasText: 'Packing list' }).count())) await reopen('Travel log', 'Packing list');
    await page.locator('.conn-bar[data-link="up"]').waitFor();
    // The bar in the dark theme, for the screenshot.
    await page.keyboard.press('Control+Shift+L');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await page.waitForTimeout(400);
  });

  await step('applied-again', async () => {
    await page.getByRole('button', { name: 'Apply again' }).click();
    await page.getByText('Your edits were applied').waitFor();
    await bar.waitFor({ state: 'detached' });
    await expectTexts(seen);
  });

  await step('saved-after-reload', async () => {
    await edits.settled();
    await page.reload();
    await page.locator('.sidebar').waitFor();
    if (!(await page.locator('.page-title .field', { hasText: 'Packing list' }).count())) await reopen('Travel log', 'Packing list');
    await expectTexts(seen);
    if (await bar.count()) throw new Error('the bar stayed after the edits were applied');
  });
});
process.exit(code);
