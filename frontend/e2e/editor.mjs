// End-to-end paths of the page editor in Chromium against `plumwick --serve`:
// typing, Enter and Backspace, undo and redo, a mark by shortcut, an astral
// character, marks through the format bar, pasted Markdown, and a reload that
// finds the same text and marks again.
// Usage: node e2e/editor.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { editorKit, run, trackEdits } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'editor'), async ({ page, address, step }) => {
  const edits = trackEdits(page);
  const { field, texts, expectTexts, caretAtEnd, writeIn, reopen } = editorKit(page);

  await step('open-page', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await writeIn('Field notes', 'Seed diary');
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

  await step('format-bar', async () => {
    // Selects `len` characters from `at` in the first block with the keyboard.
    const select = async (at, len) => {
      await field(0).click();
      await page.keyboard.press('Home');
      for (let i = 0; i < at; i++) await page.keyboard.press('ArrowRight');
      for (let i = 0; i < len; i++) await page.keyboard.press('Shift+ArrowRight');
      await page.locator('.format-bar').waitFor();
    };
    const bar = (title) => page.locator(`.format-bar button[title^="${title}"]`);
    await select(0, 5);
    await bar('Bold').click();
    await field(0).locator('strong', { hasText: /^first$/ }).waitFor();
    await select(6, 4);
    await bar('Italic').click();
    await field(0).locator('em', { hasText: /^line$/ }).waitFor();
    await select(16, 5);
    await bar('Link').click();
    await page.locator('form.prompt input').fill('example.org/seeds');
    await page.keyboard.press('Enter');
    await field(0).locator('a[href="https://example.org/seeds"]', { hasText: /^quiet$/ }).waitFor();
    await select(11, 4);
    await bar('Text color').click();
    await page.getByRole('menuitem', { name: /^Green$/ }).click();
    await field(0).locator('span.tc-green', { hasText: /^loud$/ }).waitFor();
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
    await reopen('Field notes', 'Seed diary');
    await expectTexts(before);
    const first = field(0);
    for (const [css, text] of [['strong', 'loud'], ['strong', 'first'], ['em', 'line'], ['a[href="https://example.org/seeds"]', 'quiet'], ['.tc-green', 'loud']])
      await first.locator(css, { hasText: new RegExp(`^${text}$`) }).first().waitFor();
    if (!before.includes('second pass 🌿')) throw new Error(`lost text: ${JSON.stringify(before)}`);
  });
});
process.exit(code);
