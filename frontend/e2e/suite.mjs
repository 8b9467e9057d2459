// End-to-end path of the suite link in the window, in Chromium against
// `plumwick --serve` beside stand-ins of other suite applications (the test
// program link_peer, one copy per application): with only the dock there is
// no rail; with mail, calendar and chat installed the rail lists them with
// the mail application's unread count and starts one with a click; the open
// page goes to mail from the palette and to the chat from the page menu; an
// e-mail sent by the mail application becomes a page in the chosen notebook,
// and a second one is cancelled with Escape. The rail and the incoming item
// are kept in both themes (suite/rail-{light,dark}.png,
// suite/incoming-{light,dark}.png).
// Usage: node e2e/suite.mjs PLUMWICK_EXE ARTIFACT_DIR
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { invoke, personalSpace, run } from './harness.mjs';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);
const peerExe = join(dirname(exe), '..', 'tests', 'link_peer');
if (!existsSync(peerExe)) {
  console.log(`skipped: no link_peer at ${peerExe}`);
  process.exit(0);
}
// The sockets' folder of this run, for the application and the stand-ins alike.
const runDir = mkdtempSync(join(tmpdir(), 'plumwick-suite-run-'));
chmodSync(runDir, 0o700);
process.env.XDG_RUNTIME_DIR = runDir;
const bin = mkdtempSync(join(tmpdir(), 'plumwick-suite-bin-'));
const children = [];

const code = await run(exe, join(artifacts, 'suite'), async ({ page, address, step }) => {
  const fail = (what, got) => { throw new Error(`${what}: ${JSON.stringify(got, null, 1)}`); };
  let env;
  // Each stand-in is a program file of its own, so the link tells them apart by their process.
  const peer = (app) => {
    const path = join(bin, `${app}-peer`);
    if (!existsSync(path)) { copyFileSync(peerExe, path); chmodSync(path, 0o700); }
    return path;
  };
  const served = {};
  const serveApp = (app) => new Promise((resolve, reject) => {
    const child = spawn(peer(app), ['serve', app, '0'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(child);
    served[app] = [];
    let out = '';
    child.stdout.on('data', (b) => {
      out += b;
      for (let nl = out.indexOf('\n'); nl >= 0; nl = out.indexOf('\n')) {
        const line = out.slice(0, nl);
        out = out.slice(nl + 1);
        if (line === 'ready') resolve();
        const m = /^got (\S+) (.*)$/.exec(line);
        if (m) served[app].push({ action: m[1], payload: JSON.parse(m[2]) });
      }
    });
    child.on('exit', (c) => reject(new Error(`${app} stand-in exited with ${c}`)));
  });
  const received = async (app, action) => {
    for (let i = 0; i < 300; i++) {
      const got = served[app].find((r) => r.action === action);
      if (got) return got.payload;
      await page.waitForTimeout(100);
    }
    fail(`${app} never got ${action}`, served[app]);
  };
  const sendNote = (payload) => {
    const r = spawnSync(peer('mail'), ['call', 'mail', 'note.create', JSON.stringify(payload)], { env, encoding: 'utf8', timeout: 20000 });
    if (!/"shown":true/.test(r.stdout)) fail('note.create', r.stdout + r.stderr);
  };
  const both = async (name, ready) => {
    for (const t of ['light', 'dark']) {
      await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, t);
      await ready();
      await page.screenshot({ path: join(artifacts, 'suite', `${name}-${t}.png`) });
    }
    await page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
  };
  let account, space, book, plan;

  await step('no-rail', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    const info = await invoke(page, 'app_info');
    env = { ...process.env, QUORVEX_LINK_DIR: join(info.dataDir, 'suite-link'), XDG_RUNTIME_DIR: runDir };
    const r = spawnSync(peer('dock'), ['manifest', 'dock'], { env });
    if (r.status !== 0) fail('dock manifest', r.status);
    ({ account, space } = await personalSpace(page));
    const make = (parent, title) => invoke(page, 'create_page', { account, parent, title, after: null, icon: null, blocks: null });
    book = await make({ t: 'space', id: space }, 'Orders');
    await make({ t: 'space', id: space }, 'Trips');
    plan = await make({ t: 'page', id: book }, 'Delivery plan');
    await invoke(page, 'page_edit', { account, id: plan, ops: [{ op: 'new', specs: [
      { t: 'h2', text: [{ t: 'Steps' }] }, { t: 'ul', text: [{ t: 'Call the shop' }] }, { t: 'p', text: [{ t: 'See https://example.com' }] },
    ], parent: null, after: null }] });
    await page.reload();
    await page.locator('.window.norail').waitFor();
    if (await page.locator('.app-rail').count()) fail('a rail with only the dock', await page.locator('.app-rail').innerHTML());
  });

  await step('rail', async () => {
    await Promise.all(['mail', 'calendar', 'talk'].map(serveApp));
    await page.reload();
    const rail = page.locator('nav.app-rail');
    await rail.waitFor();
    await page.locator('.app-rail button[data-app="mail"] .rail-badge', { hasText: '7' }).waitFor();
    const order = await page.$$eval('.app-rail .rail-app[data-app]', (els) => els.map((e) => e.dataset.app));
    if (JSON.stringify(order) !== JSON.stringify(['mail', 'calendar', 'note', 'talk'])) fail('rail order', order);
    if (await page.locator('.window.norail').count()) fail('norail with other applications', '');
    await both('rail', () => rail.waitFor());
    await page.locator('.app-rail button[data-app="calendar"]').click();
    await received('calendar', 'app.open');
  });

  await step('mail-hand-off', async () => {
    await page.keyboard.press('Control+k');
    await page.keyboard.type('Delivery plan');
    // The page's row (under its notebook), not the row that would create a
    // page of that title, which is there before the search answers.
    await page.locator('.pal-row', { hasText: 'Delivery plan' }).filter({ hasText: 'Orders' }).first().click();
    await page.locator('.page-title .field', { hasText: 'Delivery plan' }).waitFor();
    await page.keyboard.press('Control+k');
    // The recent pages come after the palette opens and push the commands
    // down: the row is clicked once they are there.
    await page.locator('.pal-group', { hasText: 'Recent' }).waitFor();
    await page.locator('.pal-row', { hasText: 'Send this page by email' }).click();
    const mail = await received('mail', 'mail.compose');
    if (mail.subject !== 'Delivery plan') fail('subject', mail);
    if (mail.body_text !== 'Steps\n\n• Call the shop\n\nSee https://example.com') fail('mail text', mail.body_text);
    if (mail.attachments?.[0]?.mime !== 'text/markdown' || !existsSync(mail.attachments[0].path)) fail('attachment', mail.attachments);
    if (mail.source?.link !== `plumwick:page/${plan}`) fail('source', mail.source);
    await page.locator('.toast', { hasText: 'Quorvex Correo opens so you can confirm' }).waitFor();
  });

  await step('chat-hand-off', async () => {
    await page.locator('[data-page-menu]').first().click();
    await page.locator('.menu-item', { hasText: 'Share in a chat' }).click();
    const talk = await received('talk', 'talk.share');
    if (talk.format !== 'markdown' || !talk.text.startsWith('**Delivery plan**\n\n**Steps**') || talk.link !== `plumwick:page/${plan}`) fail('chat', talk);
    await page.locator('.toast', { hasText: 'The chat app opens so you can pick the conversation' }).waitFor();
  });

  await step('incoming', async () => {
    sendNote({ title: '  Order 4471  ', body_md: 'It arrives on **Tuesday**.\n\n> Thank you for your order', source: { kind: 'email', label: 'Shop' } });
    const dialog = page.locator('.incoming-dialog');
    await dialog.waitFor();
    if (await dialog.locator('h2').textContent() !== 'New page from Quorvex Correo') fail('heading', await dialog.locator('h2').textContent());
    if (await page.inputValue('#in-title') !== 'Order 4471') fail('title', await page.inputValue('#in-title'));
    if (await dialog.locator('.in-warn').count()) fail('a checked sender is warned about', '');
    await dialog.locator('.in-privacy', { hasText: 'The email becomes part of your notes.' }).waitFor();
    await both('incoming', () => dialog.waitFor());
    await page.selectOption('#in-where', { label: 'Trips' });
    await page.keyboard.press('Control+Enter');
    await page.locator('.toast', { hasText: 'Page created from Quorvex Correo' }).waitFor();
    await page.locator('.page-title .field', { hasText: 'Order 4471' }).waitFor();
    if (await dialog.count()) fail('the dialog stays', '');
    const trips = (await invoke(page, 'children', { account, parent: { t: 'space', id: space } })).find((p) => p.title === 'Trips');
    const kids = await invoke(page, 'children', { account, parent: { t: 'page', id: trips.id } });
    if (!kids.some((p) => p.title === 'Order 4471')) fail('children of Trips', kids);
    const settings = (await invoke(page, 'app_info')).settings;
    if (settings.fromAppNotebook !== trips.id) fail('fromAppNotebook', settings.fromAppNotebook);
  });

  await step('incoming-cancel', async () => {
    sendNote({ title: 'Newsletter', body_md: 'Nothing to keep' });
    await page.locator('.incoming-dialog').waitFor();
    if (await page.locator('#in-where option:checked').textContent() !== 'Trips') fail('proposed notebook', await page.locator('#in-where option:checked').textContent());
    await page.keyboard.press('Escape');
    await page.locator('.incoming-dialog').waitFor({ state: 'detached' });
    const left = await invoke(page, 'link_pending');
    if (left.length) fail('still pending', left);
  });
});

for (const c of children) c.kill('SIGTERM');
rmSync(bin, { recursive: true, force: true });
rmSync(runDir, { recursive: true, force: true });
process.exit(code);
