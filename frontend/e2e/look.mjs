// End-to-end checks of how a page looks, in Chromium against `plumwick --serve`:
// a page of several block types reads as a document (no box around a block,
// one handle at a time), the frame stays in place while the page is edited,
// the format bar leaves the page's properties readable, the dark theme reaches
// the native controls, and the French interface fits its texts and writes its
// dates and numbers the French way. The interface draws its own icons as SVG:
// no emoji or symbol character stands in for one. Screenshots of the page in
// both themes and in two languages are kept (page-light-en.png, page-dark-en.png,
// page-dark-fr.png, page-light-fr.png).
// Usage: node e2e/look.mjs PLUMWICK_EXE ARTIFACT_DIR
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { editorKit, frames, invoke, run, steady, themeSettled, trackEdits } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);

const code = await run(exe, join(artifacts, 'look'), async ({ page, address, step }) => {
  const edits = trackEdits(page);
  const { blocks, field, writeIn } = editorKit(page);
  const fail = (what, got) => { throw new Error(`${what}: ${JSON.stringify(got, null, 1)}`); };

  // Every text field of the page drawn as a box: a border above or below it
  // (a quote's rule on the left is part of the text), or a background of its own.
  const boxedFields = () => page.$$eval('.page .page-title .field, .page .blocks .field', (els) => els.flatMap((el) => {
    const s = getComputedStyle(el);
    const border = ['Top', 'Bottom'].some((k) => parseFloat(s[`border${k}Width`]) > 0 && s[`border${k}Style`] !== 'none');
    const bg = s.backgroundColor !== 'rgba(0, 0, 0, 0)' && s.backgroundColor !== 'transparent';
    const block = el.closest('[data-block]');
    const kind = block ? [...block.classList].find((c) => c.startsWith('t-')) : 'title';
    return border || bg ? [`${kind}: ${el.textContent} (border ${s.borderTopWidth} ${s.borderTopStyle}, background ${s.backgroundColor})`] : [];
  }));
  const shownHandles = () => page.$$eval('.page .handle', (els) => els
    .filter((h) => getComputedStyle(h).opacity !== '0')
    .map((h) => h.closest('[data-block]')?.querySelector('.field')?.textContent));
  // Characters that stand in for icons and need a symbol or emoji font.
  const stray = () => page.evaluate(() => {
    const user = '.field, .page-icon, .ticon, .glyph, .nb-icon, .callout-icon, .emoji-picker, .emoji, .chip-icon, .title, .crumb, input, textarea';
    const bad = /[\p{Extended_Pictographic}\u25a0-\u25ff\u2b00-\u2bff\u22ef\u22ee\u29c9\u2913\u2922\u00d7\u2715\u00ab\u00bb\u2605]/u;
    const found = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement;
      if (!el || el.closest(user) || !el.getClientRects().length) continue;
      if (bad.test(n.textContent)) found.push(`${el.className || el.tagName}: ${n.textContent.trim()}`);
    }
    return found;
  });
  const checkIcons = async () => { const s = await stray(); if (s.length) fail('text glyphs drawn as icons', s); };
  const navTop = () => page.locator('.navbar').evaluate((n) => n.getBoundingClientRect().top);
  const titleBottom = () => page.locator('.titlebar').evaluate((n) => n.getBoundingClientRect().bottom);

  await step('page-light-en', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await writeIn('Field notes', 'Spring planting');
    // Enter, then wait for the caret in the new empty block before typing on.
    const enter = async () => {
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement?.matches('.page .blocks .field') && document.activeElement.textContent === '');
    };
    const lines = ['The beds by the south wall get the morning sun, so the early greens go there first.', '## Seeds to order',
      '- Kale 🥬', 'Chard', '', '[] Turn the compost', '', '> Sow thinly, and water in the evening.', '',
      'A last paragraph before the table.'];
    for (const [i, line] of lines.entries()) {
      if (i) await enter();
      await page.keyboard.type(line);
    }
    await enter();
    await page.keyboard.type('/table');
    await page.locator('.insert-menu').filter({ hasText: 'Table' }).first().waitFor();
    await page.keyboard.press('Enter');
    const table = page.locator('.page .blocks .block.t-table');
    await table.locator('.cell .field').first().click();
    for (const [i, text] of ['Bed', 'Crop', 'Sown', 'South', 'Kale', 'March'].entries()) {
      if (i) await page.keyboard.press('Tab');
      await page.keyboard.type(text);
    }
    await edits.settled();
    await page.mouse.move(1, 500);
    const boxed = await boxedFields();
    if (boxed.length) fail('blocks drawn as boxes', boxed);
    if ((await shownHandles()).length) fail('handles shown with no block under the pointer', await shownHandles());
    await field(0).hover();
    const shown = await shownHandles();
    if (JSON.stringify(shown) !== JSON.stringify([await field(0).textContent()])) fail('handles shown while hovering the first block', shown);
    await checkIcons();
    await page.mouse.move(1, 500);
  });

  await step('frame-stays', async () => {
    const top = await titleBottom();
    const at = async (what) => {
      const got = await navTop();
      if (Math.abs(got - top) > 0.5) fail(`navigation bar ${what}`, { navTop: got, titleBarBottom: top });
    };
    await at('when the page opens');
    // Looked at once the clicked field has the caret and the window has been drawn.
    const focused = async (f) => {
      await f.click();
      await page.waitForFunction((e) => e.contains(document.activeElement), await f.elementHandle());
      await frames(page);
    };
    for (const i of [0, 3, await blocks.count() - 1]) {
      await focused(field(i));
      await at(`after clicking block ${i}`);
    }
    await focused(page.locator('.page-title .field'));
    await at('after clicking the title');
  });

  await step('format-bar-clear-of-properties', async () => {
    // A word selected in the block under the properties: the bar covers no property row.
    const props = await page.locator('.page .props .prop').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
    for (const target of [field(0)]) {
      await target.dblclick();
      const bar = page.locator('.format-bar');
      await bar.waitFor();
      await steady(bar);
      const b = await bar.evaluate((e) => e.getBoundingClientRect().toJSON());
      const hit = props.filter((p) => b.left < p.right && p.left < b.right && b.top < p.bottom && p.top < b.bottom);
      if (hit.length) fail('the format bar covers a property row', { bar: b, rows: hit });
    }
  });

  await step('palette-footer', async () => {
    await page.keyboard.press('End');
    await page.locator('.format-bar').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Search or run a command…').fill('compost');
    await page.locator('.pal-row', { hasText: 'Spring planting' }).first().waitFor();
    const foot = await page.locator('.pal-foot').innerText();
    if (!/encrypted · \d+ ms/.test(foot)) fail('palette footer', foot);
  });

  await step('new-tag-dialog', async () => {
    await page.keyboard.press('Escape');
    await page.locator('[data-page-menu]').click();
    await page.getByRole('menuitem', { name: /^Tags$/ }).click();
    await page.getByRole('menuitem', { name: /^New tag$/ }).click();
    const label = await page.locator('form.prompt label').innerText();
    if (label.trim() !== 'Tag name') fail('the new tag field is labelled', label);
    await page.locator('form.prompt input').fill('garden');
    await page.keyboard.press('Enter');
    await page.locator('.page .props .chip', { hasText: 'garden' }).waitFor();
    // A tag clicked in the sidebar leaves no text selected.
    await page.locator('.sidebar .tags .chip', { hasText: 'garden' }).click();
    await page.locator('[data-view="tag"] .list-row', { hasText: 'Spring planting' }).waitFor();
    const selected = await page.evaluate(() => getSelection()?.toString() ?? '');
    if (selected) fail('text left selected by a tag click', selected);
    await page.locator('[data-view="tag"] .list-row', { hasText: 'Spring planting' }).click();
    await page.locator('.page-title .field', { hasText: 'Spring planting' }).waitFor();
    await page.mouse.move(1, 500);
  });

  // The unnamed account's name and avatar in the sidebar, the title bar and settings.
  const accountLook = async () => {
    const sidebar = await page.locator('.sb-account').evaluate((b) => ({ name: b.querySelector('.acct-name').textContent, avatar: b.querySelector('.avatar').innerHTML.replace(/<!---->/g, '') }));
    const titlebar = await page.locator('.titlebar .avatar').evaluate((a) => a.textContent.trim());
    await page.keyboard.press('Control+,');
    await page.locator('[data-tab="sync"]').click();
    const listed = await page.locator('.set-body [data-account] b').first().innerText();
    await page.keyboard.press('Escape');
    return { sidebar, titlebar, listed };
  };
  let english;

  await step('page-dark-en', async () => {
    english = await accountLook();
    if (english.sidebar.name !== english.listed) fail('the account is named differently in the sidebar and in settings', english);
    if (english.titlebar) fail('the avatar of an account without a name shows a letter', english);
    await page.keyboard.press('Control+Shift+L');
    await themeSettled(page, 'dark');
    const scheme = await page.locator('.page .t-todo input[type="checkbox"]').evaluate((c) => getComputedStyle(c).colorScheme);
    if (scheme !== 'dark') fail('the to-do box is drawn in the colour scheme', scheme);
    const boxed = await boxedFields();
    if (boxed.length) fail('blocks drawn as boxes', boxed);
    await checkIcons();
  });

  await step('page-dark-fr', async () => {
    await page.keyboard.press('Control+,');
    await page.locator('[data-tab="appearance"]').click();
    await page.locator('select[data-language]').selectOption('fr');
    await page.locator('.set-nav h2', { hasText: 'Paramètres' }).waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.page .props .prop', { hasText: 'Créée le' }).waitFor();
    // Dates in the French order.
    const account = (await invoke(page, 'accounts_view'))[0].id;
    const id = (await invoke(page, 'recents', { account, limit: 1 }).catch(() => null))?.[0]?.id;
    const created = await page.locator('.page .props .prop', { hasText: 'Créée le' }).innerText();
    const want = await page.evaluate(() => new Intl.DateTimeFormat('fr', { month: 'short', day: 'numeric' }).format(new Date()));
    if (!created.includes(want)) fail(`the creation date (wanted "${want}")`, { created, id });
    // Long French texts of the sidebar are shown whole.
    const cut = await page.locator('.sidebar').evaluate((sb) => [...sb.querySelectorAll('button, .sb-head, .title, .pill')]
      .filter((e) => e.scrollWidth > e.clientWidth + 1 && !e.closest('.tree-row'))
      .map((e) => e.textContent.trim()));
    if (cut.length) fail('sidebar texts cut off', cut);
    const french = await accountLook();
    if (french.sidebar.avatar !== english.sidebar.avatar || french.titlebar !== english.titlebar) fail('the avatar changes with the language', { english, french });
    await checkIcons();
  });

  await step('page-light-fr', async () => {
    await page.keyboard.press('Control+Shift+L');
    await themeSettled(page, 'light');
    await page.keyboard.press('Control+k');
    await page.locator('.palette input').fill('compost');
    await page.locator('.pal-row', { hasText: 'Spring planting' }).first().waitFor();
    const foot = await page.locator('.pal-foot').innerText();
    if (!/chiffrées · \d+ ms/.test(foot)) fail('palette footer', foot);
    await page.keyboard.press('Escape');
    const boxed = await boxedFields();
    if (boxed.length) fail('blocks drawn as boxes', boxed);
  });
});
process.exit(code);
