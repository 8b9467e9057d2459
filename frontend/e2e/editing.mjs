// End-to-end paths of the editor where the caret or a key can go astray, in
// Chromium against `plumwick --serve`: undo and redo from the page after an
// undo took the focused block away, the caret after an equation and in a new
// table (also when the menu's keys are typed on a slow back end), Enter leaving a toggle, Ctrl+K on a selection and without one, code
// colours in both themes, opening pages again without a script error (every
// step fails on one), the version history, and Enter, typing and undo in a
// page of 3,000 blocks, answered with what changed.
// Usage: node e2e/editing.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { editorKit, holdCalls, invoke, personalSpace, run, themeSettled, trackEdits } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'editing'), async ({ page, address, step }) => {
  const edits = trackEdits(page);
  const { blocks, field, texts, expectTexts, caretAtEnd, writeIn, reopen } = editorKit(page);
  const ofType = (t) => page.locator(`.page .blocks .block.t-${t}`);
  // The block and offset of the caret, or null when no text field has the focus.
  const caret = () => page.evaluate(() => {
    const el = document.activeElement;
    const f = el?.closest('[data-field]');
    const sel = getSelection();
    if (!f || !sel?.rangeCount) return null;
    const r = document.createRange();
    r.selectNodeContents(f);
    r.setEnd(sel.focusNode, sel.focusOffset);
    return { field: f.getAttribute('data-field'), text: f.textContent, at: r.toString().length };
  });
  const waitFor = async (what, ok) => {
    const until = Date.now() + 10000;
    let got;
    while (!ok(got = await what())) {
      if (Date.now() > until) throw new Error(`still ${JSON.stringify(got)}`);
      await page.waitForTimeout(50);
    }
    return got;
  };
  // Presses `key` (letting each step settle) until the blocks read `want`.
  const pressUntil = async (key, want) => {
    for (let i = 0; i < 6 && JSON.stringify(await texts()) !== JSON.stringify(want); i++) {
      await page.keyboard.press(key);
      await edits.settled(300);
    }
    await expectTexts(want);
  };
  const below = async () => {
    await page.locator('.page button.below').click();
    await waitFor(caret, (c) => c?.text === '');
  };

  await step('open-page', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await writeIn('Orchard', 'Pruning');
  });

  await step('undo-from-the-page', async () => {
    await page.keyboard.type('alpha');
    await edits.settled();
    await page.keyboard.press('Enter');
    await page.keyboard.type('beta');
    await expectTexts(['alpha', 'beta']);
    await edits.settled();
    // Undoing the new line takes away the block that held the caret: the
    // caret goes to the end of the line before it.
    await pressUntil('Control+z', ['alpha']);
    const back = await waitFor(caret, (c) => c?.text === 'alpha');
    if (back.at !== 5) throw new Error(`caret ${JSON.stringify(back)}`);
    // With the focus on the page itself, redo and undo still work, and the
    // caret goes to what came back.
    await page.evaluate(() => document.activeElement?.blur());
    await pressUntil('Control+Shift+z', ['alpha', 'beta']);
    const again = await waitFor(caret, (c) => c?.text === 'beta');
    if (again.at !== 4) throw new Error(`caret ${JSON.stringify(again)}`);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Control+z');
    await waitFor(texts, (t) => JSON.stringify(t) !== JSON.stringify(['alpha', 'beta']));
    await pressUntil('Control+Shift+z', ['alpha', 'beta']);
    await page.keyboard.type('!');
    await expectTexts(['alpha', 'beta!']);
  });

  await step('equation-keeps-the-caret', async () => {
    await below();
    await page.keyboard.type('$$ ');
    const eq = ofType('equation').last();
    await eq.locator('textarea').fill('e^{i\\pi} + 1 = 0');
    await eq.locator('textarea').press('Control+Enter');
    await eq.locator('.katex').waitFor();
    await waitFor(caret, (c) => c?.text === '');
    await page.keyboard.type('after');
    await expectTexts(['alpha', 'beta!', 'after']);
    const order = await page.$$eval('.page .blocks > [data-block], .page .blocks [data-block]', (els) => els.map((e) => [...e.classList].find((c) => c.startsWith('t-'))));
    if (order.indexOf('t-equation') > order.lastIndexOf('t-p')) throw new Error(`blocks ${order}`);
  });

  await step('table-at-the-caret', async () => {
    // An empty line between two blocks becomes the table, with the caret in its first cell.
    await caretAtEnd(0);
    await page.keyboard.press('Enter');
    await page.keyboard.type('/table');
    await page.locator('.insert-menu').filter({ hasText: 'Table' }).first().waitFor();
    await page.keyboard.press('Enter');
    await ofType('table').waitFor();
    await waitFor(caret, (c) => c?.field.startsWith('cell:'));
    await page.keyboard.type('rootstock');
    await ofType('table').locator('.cell .field', { hasText: 'rootstock' }).waitFor();
    const order = await page.$$eval('.page .blocks [data-block]', (els) => els.map((e) => e.querySelector('.field')?.textContent || [...e.classList].find((c) => c.startsWith('t-'))));
    const at = (x) => order.indexOf(x);
    if (!(at('alpha') < at('rootstock') && at('rootstock') < at('beta!'))) throw new Error(`blocks ${JSON.stringify(order)}`);
  });

  await step('table-on-a-slow-back-end', async () => {
    // "/table" and Enter typed while the new line is still on its way: the keys
    // wait in order, the menu takes the Enter, and the table comes.
    await caretAtEnd(0);
    const held = await holdCalls(page, '**/invoke/page_edit');
    try {
      await page.keyboard.press('Enter');
      await held.reached;
      await page.keyboard.type('/table');
      await page.keyboard.press('Enter');
    } finally {
      await held.release();
    }
    await ofType('table').nth(1).waitFor();
    await waitFor(caret, (c) => c?.field.startsWith('cell:'));
    await page.keyboard.type('scion');
    await ofType('table').first().locator('.cell .field', { hasText: 'scion' }).waitFor();
    if ((await texts()).some((t) => t.includes('/table'))) throw new Error(`blocks ${JSON.stringify(await texts())}`);
    if (await page.locator('.insert-menu').count()) throw new Error('the menu opened again after the choice');
  });

  await step('enter-leaves-a-toggle', async () => {
    await below();
    await page.keyboard.type('>> grafting');
    const toggle = ofType('toggle');
    await toggle.waitFor();
    await toggle.locator('.row-line > .chev').click();
    await toggle.locator('.toggle-empty').click();
    await page.waitForFunction(() => document.activeElement?.closest('.t-toggle .children'));
    await page.keyboard.type('whip and tongue');
    await page.keyboard.press('Enter');
    await waitFor(caret, (c) => c?.text === '');
    // Enter on the empty line inside the toggle puts it after the toggle.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => {
      const f = document.activeElement?.closest('[data-block]');
      return f && !f.parentElement?.closest('.t-toggle') && f.previousElementSibling?.classList.contains('t-toggle');
    });
    await page.keyboard.type('outside');
    await toggle.locator('.children .field', { hasText: 'whip and tongue' }).waitFor();
    if (await toggle.locator('.children .field', { hasText: 'outside' }).count()) throw new Error('the line stayed in the toggle');
  });

  await step('ctrl-k', async () => {
    // With text selected, Ctrl+K is the format bar's link; without, the palette.
    await caretAtEnd(0);
    await page.keyboard.press('Shift+Home');
    const link = page.locator('.format-bar button[title^="Link"]');
    if (!(await link.getAttribute('title')).includes('(Ctrl+K)')) throw new Error(`tooltip ${await link.getAttribute('title')}`);
    await page.keyboard.press('Control+k');
    await page.locator('form.prompt').waitFor();
    if (await page.locator('.palette').count()) throw new Error('the palette opened over a selection');
    await page.locator('form.prompt input').fill('example.org/orchard');
    await page.keyboard.press('Enter');
    await field(0).locator('a[href="https://example.org/orchard"]', { hasText: /^alpha$/ }).waitFor();
    await caretAtEnd(0);
    await page.keyboard.press('Control+k');
    await page.locator('.palette').waitFor();
    if (await page.locator('form.prompt').count()) throw new Error('a link prompt without a selection');
    await page.keyboard.press('Escape');
    await page.locator('.palette').waitFor({ state: 'detached' });
  });

  await step('code-colours', async () => {
    await below();
    await page.keyboard.type('```');
    const block = ofType('code').last();
    await block.waitFor();
    await page.keyboard.type('const pear = "conference"; // ripe in October');
    await block.locator('.code-bar button').first().click();
    await page.getByRole('menuitem', { name: /^JavaScript$/ }).click();
    await block.locator('.hljs-keyword').waitFor();
    const colours = () => block.evaluate((el) => {
      const of = (s) => getComputedStyle(el.querySelector(s)).color;
      return { text: of('.field'), keyword: of('.hljs-keyword'), string: of('.hljs-string'), comment: of('.hljs-comment') };
    });
    const differ = (c) => new Set(Object.values(c)).size === 4;
    const light = await colours();
    if (!differ(light)) throw new Error(`light theme colours ${JSON.stringify(light)}`);
    await page.screenshot({ path: join(artifacts, 'editing', 'code-light.png') });
    await page.keyboard.press('Control+Shift+L');
    await themeSettled(page, 'dark');
    const dark = await colours();
    if (!differ(dark) || dark.keyword === light.keyword) throw new Error(`dark theme colours ${JSON.stringify(dark)}`);
    await page.screenshot({ path: join(artifacts, 'editing', 'code-dark.png') });
    await page.keyboard.press('Control+Shift+L');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  });

  await step('pages-open-cleanly', async () => {
    // Leaving the page, opening it again and reloading raise no script error.
    await ofType('toggle').locator('.row-line > .chev').click();
    await edits.settled();
    const before = await texts();
    await page.locator('.sb-new').click();
    await page.locator('.page-title .field.empty').waitFor();
    await reopen('Orchard', 'Pruning');
    await expectTexts(before);
    await page.reload();
    await reopen('Orchard', 'Pruning');
    await expectTexts(before);
    await blocks.first().waitFor();
  });

  await step('version-history', async () => {
    await page.locator('[data-page-menu]').first().click();
    await page.getByRole('menuitem', { name: /^Version history$/ }).click();
    const dialog = page.locator('.dialog', { hasText: 'Version history' });
    await dialog.waitFor();
    await dialog.locator('.empty-state, .hist-list').first().waitFor();
    if (/button above/.test(await dialog.textContent())) throw new Error('the history speaks of a button it does not have');
    await dialog.getByRole('button', { name: /^Close$/ }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  await step('enter-in-a-long-page', async () => {
    const { account, space } = await personalSpace(page);
    const specs = Array.from({ length: 3000 }, (_, i) => ({ t: 'p', text: [{ t: `line ${i}` }] }));
    await invoke(page, 'create_page', { account, parent: { t: 'space', id: space }, title: 'Ledger', after: null, icon: null, blocks: specs });
    await page.reload();
    await page.locator('.sidebar .tree-row', { hasText: 'Ledger' }).first().waitFor();
    const sizes = [];
    const answers = async (r) => {
      if (!r.url().includes('/invoke/page_edit')) return;
      const body = await r.text().catch(() => '');
      sizes.push([JSON.parse(r.request().postData() ?? '{}').ops?.[0]?.op, body.length, body.includes('"page":')]);
    };
    page.on('response', answers);
    try {
      await page.locator('.sidebar .tree-row', { hasText: 'Ledger' }).first().click();
      await page.locator('.page-title .field', { hasText: 'Ledger' }).waitFor();
      await page.waitForFunction(() => document.querySelectorAll('.page .blocks [data-block]').length === 3000);
      await field(1500).click();
      await page.keyboard.press('End');
      for (let k = 0; k < 2; k++) await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('Enter');
      await page.keyboard.type('new ');
      const around = () => texts().then((t) => [t.length, ...t.slice(1499, 1503)]);
      await waitFor(around, (t) => JSON.stringify(t) === JSON.stringify([3001, 'line 1499', 'line 15', 'new 00', 'line 1501']))
        .catch(async (e) => { throw new Error(`${e.message}; caret ${JSON.stringify(await caret())}; answers ${JSON.stringify(sizes)}`); });
      await edits.settled();
      await page.keyboard.press('Control+z');
      await waitFor(around, (t) => JSON.stringify(t) === JSON.stringify([3001, 'line 1499', 'line 15', '00', 'line 1501']));
      await edits.settled();
      await page.keyboard.press('Control+z');
      await waitFor(around, (t) => JSON.stringify(t) === JSON.stringify([3000, 'line 1499', 'line 1500', 'line 1501', 'line 1502']));
      await edits.settled();
      // The caret is at the end of what came back, and typing goes on there.
      await page.keyboard.type('!');
      await waitFor(around, (t) => t[2] === 'line 1500!');
      await edits.settled();
      for (const [op, bytes, whole] of sizes)
        if (whole || bytes > 4000) throw new Error(`the answer to ${op} was ${bytes} bytes${whole ? ', the whole page' : ''}`);
      if (!sizes.some(([op]) => op === 'split')) throw new Error(`no split among ${JSON.stringify(sizes)}`);
      // What the page shows is what the back end has.
      await page.reload();
      await page.locator('.sidebar .tree-row', { hasText: 'Ledger' }).first().click();
      await page.waitForFunction(() => document.querySelectorAll('.page .blocks [data-block]').length === 3000);
      await waitFor(around, (t) => t[2] === 'line 1500!');
    } finally {
      page.off('response', answers);
    }
  });
});
process.exit(code);
