// End-to-end paths of the editor's block types in Chromium against
// `plumwick --serve`: lists and their numbering, to-dos, toggles, code,
// equations, tables, dragging a block, pasted HTML, emoji, and a reload that
// finds every block again.
// Usage: node e2e/blocks.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { editorKit, run, trackEdits } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'blocks'), async ({ page, address, step }) => {
  const edits = trackEdits(page);
  const { blocks, writeIn, reopen } = editorKit(page);
  const ofType = (t) => page.locator(`.page .blocks .block.t-${t}`);

  // Every block of the page as one line: indent by depth, type, list marker,
  // a ticked box, and the block's own text. Empty paragraphs are left out.
  const outline = () => page.$$eval('.page .blocks [data-block]', (els) => els.map((el) => {
    let depth = 0;
    for (let p = el.parentElement?.closest('[data-block]'); p; p = p.parentElement?.closest('[data-block]')) depth++;
    const t = [...el.classList].find((c) => c.startsWith('t-')).slice(2);
    const marker = el.querySelector(':scope > .row-line > .marker')?.textContent;
    const ticked = el.querySelector(':scope > .row-line > input[type="checkbox"]')?.checked;
    const own = [...el.querySelectorAll('.field')].find((f) => f.closest('[data-block]') === el);
    return `${'  '.repeat(depth)}${t}${marker ? ` ${marker}` : ''}${ticked ? ' [x]' : ''}: ${own?.textContent ?? ''}`;
  }).filter((line) => line !== 'p: '));
  const expectOutline = async (want) => {
    const until = Date.now() + 10000;
    let got;
    while (JSON.stringify(got = await outline()) !== JSON.stringify(want)) {
      if (Date.now() > until) throw new Error(`blocks\n  ${got.join('\n  ')}\nwanted\n  ${want.join('\n  ')}`);
      await page.waitForTimeout(50);
    }
  };
  // A new paragraph at the end of the page, with the caret in it.
  const below = async () => {
    const n = await blocks.count();
    await page.locator('.page button.below').click();
    await page.waitForFunction((c) => {
      const all = document.querySelectorAll('.page .blocks [data-block]');
      const last = all[all.length - 1];
      return all.length >= c && last.classList.contains('t-p') && document.activeElement === last.querySelector('.field');
    }, n);
  };
  const sofar = [];
  const expectMore = (...lines) => { sofar.push(...lines); return expectOutline(sofar); };

  await step('open-page', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await writeIn('Kitchen garden', 'Beds');
  });

  await step('lists', async () => {
    // "- " makes a bulleted list, Enter continues it, Enter on an empty item ends it.
    await page.keyboard.type('- kale');
    await ofType('ul').first().waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.type('chard');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await expectOutline(['ul •: kale', 'ul •: chard']);
    await page.locator('.page .blocks .block.t-p').last().waitFor();
    // "1. " a numbered one, counted; an indented item counts in letters.
    await page.keyboard.type('1. sow');
    await ofType('ol').first().waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.type('thin');
    await page.keyboard.press('Enter');
    await page.keyboard.type('harvest');
    await expectOutline(['ul •: kale', 'ul •: chard', 'ol 1.: sow', 'ol 2.: thin', 'ol 3.: harvest']);
    await page.keyboard.press('Tab');
    await expectOutline(['ul •: kale', 'ul •: chard', 'ol 1.: sow', 'ol 2.: thin', '  ol a.: harvest']);
    sofar.push(...await outline());
  });

  await step('to-do', async () => {
    await below();
    await page.keyboard.type('[] water the beds');
    await ofType('todo').waitFor();
    await ofType('todo').locator('input[type="checkbox"]').check();
    await ofType('todo').locator('.row-line.checked').waitFor();
    await expectMore('todo [x]: water the beds');
  });

  await step('toggle', async () => {
    await below();
    await page.keyboard.type('>> frost dates');
    const toggle = ofType('toggle');
    await toggle.waitFor();
    const chev = toggle.locator('.row-line > .chev');
    await chev.click();
    await toggle.locator('.toggle-empty').click();
    await page.keyboard.type('late May');
    await expectMore('toggle: frost dates', '  p: late May');
    // Closed, the child is not drawn; opened, it is back.
    await chev.click();
    await toggle.locator('.children').waitFor({ state: 'detached' });
    await chev.click();
    await toggle.locator('.children .field', { hasText: 'late May' }).waitFor();
    await chev.click();
    sofar.pop();
    await expectOutline(sofar);
  });

  await step('code', async () => {
    await below();
    await page.keyboard.type('```');
    const block = ofType('code');
    await block.waitFor();
    // Markdown shortcuts are text inside code.
    await page.keyboard.type('- **kw** _x_');
    await page.keyboard.press('Enter');
    await page.keyboard.type('`tick`');
    await expectMore('code: - **kw** _x_\n`tick`');
    if (await block.locator('.field strong, .field em, .field code').count()) throw new Error('a mark was made inside code');
  });

  await step('equation', async () => {
    // "$$ " opens an equation's editor below the paragraph; Ctrl+Enter typesets it.
    await below();
    await page.keyboard.type('$$ ');
    const eq = ofType('equation').last();
    await eq.locator('textarea').fill('\\frac{a}{b} + \\sqrt{x}');
    await eq.locator('textarea').press('Control+Enter');
    await eq.locator('textarea').waitFor({ state: 'detached' });
    await eq.locator('.katex .mfrac').waitFor();
    await eq.locator('.katex .sqrt').waitFor();
    // A formula that does not parse shows its source as text, markup included.
    await below();
    await page.keyboard.type('$$ ');
    const bad = ofType('equation').last();
    const tex = '\\frac{<img src=x onerror="window.__pwned=1">';
    await bad.locator('textarea').fill(tex);
    await bad.locator('textarea').press('Control+Enter');
    await bad.locator('.katex-error').waitFor();
    const shown = await bad.locator('.katex-error').textContent();
    if (!shown.includes('<img src=x')) throw new Error(`error text ${JSON.stringify(shown)}`);
    if (await bad.locator('img').count()) throw new Error('the formula became markup');
    await expectMore('equation: ', 'equation: ');
  });

  await step('table', async () => {
    await below();
    await page.keyboard.type('/table');
    await page.locator('.insert-menu').filter({ hasText: 'Table' }).first().waitFor();
    await page.keyboard.press('Enter');
    const table = ofType('table');
    await table.waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('.t-table .cell'));
    await page.keyboard.type('crop');
    await page.keyboard.press('Tab');
    await page.keyboard.type('rows');
    const cells = () => table.locator('.cell .field').allTextContents();
    const until = Date.now() + 10000;
    while ((await cells()).slice(0, 2).join('|') !== 'crop|rows') {
      if (Date.now() > until) throw new Error(`cells ${JSON.stringify(await cells())}`);
      await page.waitForTimeout(50);
    }
    if ((await cells()).length !== 9) throw new Error(`a 3×3 table, got ${(await cells()).length} cells`);
    await expectMore('table: crop');
  });

  await step('drag-block', async () => {
    // The to-do's grip dropped on the top edge of the first block moves it there.
    const todo = ofType('todo');
    await todo.hover();
    const first = blocks.first();
    await todo.locator('.h-grip').dragTo(first, { targetPosition: { x: 120, y: 3 } });
    const moved = sofar.splice(sofar.indexOf('todo [x]: water the beds'), 1);
    sofar.unshift(...moved);
    await expectOutline(sofar);
  });

  await step('paste-html', async () => {
    await below();
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/html', '<h2>Harvest</h2><ul><li>figs</li><li>plums</li></ul>'
        + '<p>See <a href="https://example.org/guide">the guide</a></p>'
        + '<p><img src="x" onerror="window.__pwned=1">after</p>');
      dt.setData('text/plain', 'Harvest\n\nfigs\nplums\n\nSee the guide\n\nafter');
      document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await ofType('h2').filter({ hasText: 'Harvest' }).waitFor();
    await page.locator('.page .blocks a[href="https://example.org/guide"]', { hasText: 'the guide' }).waitFor();
    await expectMore('h2: Harvest', 'ul •: figs', 'ul •: plums', 'p: See the guide', 'p: after');
    if (await page.evaluate(() => '__pwned' in window || !!document.querySelector('.page img[onerror]'))) throw new Error('the pasted onerror handler ran');
  });

  await step('emoji', async () => {
    // The page icon from the emoji picker, shown on the page and in the sidebar.
    await page.getByRole('button', { name: 'Add icon' }).click();
    const picker = page.locator('.emoji-picker');
    await picker.locator('input').fill('cherries');
    await picker.locator('.emoji-grid .emoji', { hasText: '🍒' }).first().click();
    await page.locator('.page-icon', { hasText: '🍒' }).waitFor();
    await page.locator('.sidebar .tree-row .ticon', { hasText: '🍒' }).waitFor();
    // Emoji of several code points typed as text.
    await below();
    await page.keyboard.type('grower 👩‍🌾 🇵🇹');
    await expectMore('p: grower 👩‍🌾 🇵🇹');
  });

  await step('reload-finds-blocks', async () => {
    await edits.settled();
    const before = await outline();
    await page.reload();
    await reopen('Kitchen garden', 'Beds');
    await expectOutline(before);
    await page.locator('.page-icon', { hasText: '🍒' }).waitFor();
    await ofType('equation').first().locator('.katex .mfrac').waitFor();
    await ofType('equation').last().locator('.katex-error').waitFor();
    await page.locator('.page .blocks a[href="https://example.org/guide"]').waitFor();
    if ((await ofType('table').locator('.cell .field').allTextContents()).slice(0, 2).join('|') !== 'crop|rows') throw new Error('the table lost its cells');
    await ofType('toggle').locator('.row-line > .chev').click();
    await ofType('toggle').locator('.children .field', { hasText: 'late May' }).waitFor();
    if (await page.evaluate(() => '__pwned' in window)) throw new Error('the pasted onerror handler ran');
  });
});
process.exit(code);
