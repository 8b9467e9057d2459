// End-to-end paths of the page editor in Chromium against `plumwick --serve`:
// typing, Enter and Backspace, undo and redo, a mark by shortcut, an astral
// character, pasted Markdown, and a reload that finds the same text again.
// Usage: node e2e/editor.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { run, trackEdits } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'editor'), async ({ page, address, step }) => {
  const edits = trackEdits(page);
  const blocks = page.locator('.page .blocks [data-block]');
  const field = (i) => blocks.nth(i).locator('.field').first();
  const texts = () => page.$$eval('.page .blocks [data-block] .field', (els) => els.map((e) => e.textContent));
  const expectTexts = (want) => page.waitForFunction(
    (w) => JSON.stringify([...document.querySelectorAll('.page .blocks [data-block] .field')].map((e) => e.textContent)) === w,
    JSON.stringify(want)).catch(async (e) => { throw new Error(`blocks ${JSON.stringify(await texts())}, wanted ${JSON.stringify(want)}: ${e.message}`); });
  const caretAtEnd = async (i) => {
    await field(i).click();
    await page.keyboard.press('End');
  };

  await step('open-page', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await page.locator('.sb-new').click();
    const title = page.locator('.page-title .field');
    await title.waitFor();
    await title.click();
    await page.keyboard.type('Field notes');
    await page.locator('.tree-row', { hasText: 'Field notes' }).waitFor();
    // A page at the top of a space is a notebook: write in a page inside it.
    await page.locator('button.btn.primary', { hasText: /^New page$/ }).click();
    await page.locator('.page-title .field.empty').waitFor();
    await page.locator('.page-title .field').click();
    await page.keyboard.type('Seed diary');
    await page.keyboard.press('Enter');
    await blocks.first().waitFor();
  });

  await step('type-and-enter', async () => {
    await page.keyboard.type('first line');
    await page.keyboard.press('Enter');
    await expectTexts(['first line', '']);
    await page.keyboard.type('second');
    await expectTexts(['first line', 'second']);
    // Enter inside a line splits it at the caret.
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await expectTexts(['first line', 'se', 'cond']);
  });

  await step('backspace-joins', async () => {
    // The caret sits at the start of "cond": Backspace joins it to "se".
    await page.keyboard.press('Backspace');
    await expectTexts(['first line', 'second']);
    await page.keyboard.type('!');
    await expectTexts(['first line', 'se!cond']);
    await page.keyboard.press('Backspace');
    await expectTexts(['first line', 'second']);
  });

  await step('undo-redo', async () => {
    await caretAtEnd(1);
    await page.keyboard.type(' pass');
    await expectTexts(['first line', 'second pass']);
    await edits.settled();
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelectorAll('.page .blocks [data-block] .field')[1]?.textContent !== 'second pass');
    await page.keyboard.press('Control+Shift+z');
    await expectTexts(['first line', 'second pass']);
  });

  await step('bold-by-shortcut', async () => {
    await caretAtEnd(0);
    await page.keyboard.type(' ');
    await page.keyboard.press('Control+b');
    await page.keyboard.type('loud');
    await page.keyboard.press('Control+b');
    await page.keyboard.type(' quiet');
    await expectTexts(['first line loud quiet', 'second pass']);
    await field(0).locator('strong', { hasText: /^loud$/ }).waitFor();
  });

  await step('astral-character', async () => {
    await caretAtEnd(1);
    await page.keyboard.type(' 🌿x');
    await expectTexts(['first line loud quiet', 'second pass 🌿x']);
    // One Backspace removes "x", the next the whole surrogate pair.
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await expectTexts(['first line loud quiet', 'second pass ']);
    await page.keyboard.type('🌿');
    await expectTexts(['first line loud quiet', 'second pass 🌿']);
  });

  await step('paste-markdown', async () => {
    await caretAtEnd(1);
    await page.keyboard.press('Enter');
    await expectTexts(['first line loud quiet', 'second pass 🌿', '']);
    await field(2).evaluate((el) => {
      const dt = new DataTransfer();
      dt.setData('text/plain', '## Seeds\n\n- radish\n- **kale**\n');
      el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await page.locator('.page .blocks .block.t-h2 .field', { hasText: 'Seeds' }).waitFor();
    await page.locator('.page .blocks .block.t-ul .field', { hasText: 'radish' }).waitFor();
    await page.locator('.page .blocks .block.t-ul .field strong', { hasText: 'kale' }).waitFor();
  });

  await step('reload-finds-text', async () => {
    await edits.settled();
    const before = await texts();
    await page.reload();
    await page.locator('.tree-row', { hasText: 'Field notes' }).click();
    await page.getByText('Seed diary', { exact: true }).first().click();
    await page.locator('.page-title .field', { hasText: 'Seed diary' }).waitFor();
    await expectTexts(before);
    await field(0).locator('strong', { hasText: /^loud$/ }).waitFor();
    if (!before.includes('second pass 🌿')) throw new Error(`lost text: ${JSON.stringify(before)}`);
  });
});
process.exit(code);
