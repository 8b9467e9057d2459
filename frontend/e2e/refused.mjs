// End-to-end path of edits the server refuses, in Chromium against one
// `plumwick --serve` process with an account on the sync test server: a
// teamspace page with a long title is synced, then the server refuses every
// push as a server that no longer lets this user write there
// ("reject_changes"). The page's last edits show a notice above its text
// and a row in Settings, both offering a copy; the notice stays through a
// reload and through a stop of the back end (and comes back after its
// restart on the same data); the copy opens in the personal space, says
// where it is and holds the text that was never sent, while the refused
// page keeps its changes. Screenshots in refused/ (NAME-light.png, NAME-dark.png).
// Usage: node e2e/refused.mjs PLUMWICK_EXE ARTIFACT_DIR
import { mkdtempSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:tls';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checkPageErrors, editorKit, invokeAt, launchBrowser, openWindow, runSteps, serve, shotBothThemes, startSyncServer, stepper, syncRunSetup } from './harness.mjs';

const { exe, artifacts, failures, serverExe, limitS } = syncRunSetup('refused');

const dirs = [];
const children = [];
let browser;
const pages = {};
const { step, lines: steps, timer } = stepper(failures, 'refused', pages, limitS);
const shot = (page, name) => shotBothThemes(page, artifacts, name, 500);

const TITLE = 'Planting plan for the north beds of the community garden, with the watering rota for the whole summer';
const SENT = 'Sown on Monday';
const UNSENT = ' and watered on Friday';

// An admin call to the test server, over a connection whose certificate is
// checked against the server's pin before the admin token goes out.
function admin(info, method, path, body = '') {
  const u = new URL(info.url);
  return new Promise((resolve, reject) => {
    const socket = connect({ host: u.hostname, port: Number(u.port), rejectUnauthorized: false }, () => {
      const pin = socket.getPeerCertificate().fingerprint256?.replace(/:/g, '').toLowerCase();
      if (pin !== info.pin) { socket.destroy(); reject(new Error('the test server’s certificate is not the pinned one')); return; }
      const req = request({ method, path, createConnection: () => socket, headers: {
        Authorization: `Bearer ${info.admin}`, 'X-Plumwick-Protocol': '2', 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body),
      } }, (res) => {
        res.resume();
        res.on('end', () => (res.statusCode < 300 ? resolve() : reject(new Error(`${method} ${path}: ${res.statusCode}`))));
      });
      req.on('error', reject);
      req.end(body);
    });
    socket.on('error', reject);
  });
}

// `explain` says what stood instead when `what` never happened.
async function waitFor(what, test, ms = 60000, explain = async () => '') {
  const deadline = Date.now() + ms;
  for (;;) {
    const got = await test();
    if (got) return got;
    if (Date.now() > deadline) throw new Error(`${what} never happened ${await explain()}`.trim());
    await new Promise((r) => setTimeout(r, 500));
  }
}

await runSteps({ timer, steps, children, dirs }, () => browser, async () => {
  const server = startSyncServer(serverExe);
  children.push(server.child);
  const info = await server.info;
  const data = mkdtempSync(join(tmpdir(), 'plumwick-e2e-'));
  dirs.push(data);
  let app = serve(exe, data);
  children.push(app.child);
  let address = await app.url;
  const account = (await invokeAt(address, 'accounts_view'))[0].id;
  const call = (cmd, args = {}) => invokeAt(address, cmd, { account, ...args });
  await call('create_account', { text: info.bootstrap, name: 'Desk' });
  await invokeAt(address, 'set_settings', { patch: { welcomeDone: true } });
  await call('team_op', { op: { op: 'createSpace', name: 'Garden', icon: null } });
  const spaces = await call('spaces');
  const garden = spaces.find((s) => s.name === 'Garden').id;
  const personal = spaces.find((s) => s.kind === 'personal').id;
  const page = await call('create_page', { parent: { t: 'space', id: garden }, title: TITLE, after: null, icon: null, blocks: [{ text: SENT }] });
  const status = async () => (await call('sync_status'))?.status ?? {};
  // One pass is asked for, and again only now and then: asking at every look
  // would start a pass after each one and never let the state rest at idle.
  let asked = 0;
  await waitFor('the first sync', async () => {
    if (Date.now() - asked > 10000) { asked = Date.now(); await call('sync_now'); }
    const s = await status();
    return s.state === 'idle' && !s.pending;
  },
    60000, async () => `(the status: ${JSON.stringify(await call('sync_status'))})`);

  browser = await launchBrowser();
  let win = await openWindow(browser, address, { width: 1100, height: 760 });
  let W = win.page;
  pages.w = W;
  const kit = editorKit(W);
  const notice = () => W.locator('[data-sync-notice="refused"]');

  await step('refused-notice', async () => {
    await admin(info, 'POST', '/admin/faults', JSON.stringify({ route: 'POST /v2/spaces/{space}/changes', kind: 'reject_changes', code: 'role_forbidden' }));
    await W.locator('.sidebar .tree-row', { hasText: 'Garden' }).click();
    await W.locator('.sidebar .tree-row', { hasText: TITLE.slice(0, 20) }).click();
    await kit.expectTexts([SENT]);
    if (await W.locator('[data-sync-notice]').count()) throw new Error('a notice before anything was refused');
    await kit.caretAtEnd(0);
    await W.keyboard.type(UNSENT);
    await kit.expectTexts([SENT + UNSENT]);
    await call('sync_now');
    await notice().waitFor({ timeout: 60000 });
    const text = await notice().innerText();
    if (!text.includes('The last edits of this page could not be sent: you may no longer edit in this space.')) throw new Error(`the notice reads "${text}"`);
    if (text.includes('role_forbidden')) throw new Error('the notice shows the server’s code');
    // In the page's column, above the title.
    const [bar, title] = await Promise.all([notice().boundingBox(), W.locator('.page-title').boundingBox()]);
    if (bar.y >= title.y || bar.x < title.x - 2 || bar.x + bar.width > title.x + title.width + 2) throw new Error(`the notice ${JSON.stringify(bar)} is not above the title ${JSON.stringify(title)}`);
    await shot(W, 'page-refused');
  });

  await step('settings-row', async () => {
    await W.keyboard.press('Control+,');
    await W.locator('.set-nav [data-tab="sync"]').click();
    const row = W.locator(`[data-refused="${page}"]`);
    await row.waitFor();
    const text = await row.innerText();
    if (!text.includes(TITLE) || !/not accepted \(you may no longer edit in this space\); (it|they) stays? on this device/.test(text)) throw new Error(`the row reads "${text}"`);
    await row.locator('button', { hasText: 'Copy to a page you can edit' }).waitFor();
    await shot(W, 'settings-refused');
    await W.keyboard.press('Escape');
  });

  await step('reload', async () => {
    await W.reload();
    await W.locator('.sidebar').waitFor();
    await notice().waitFor({ timeout: 30000 });
    await kit.expectTexts([SENT + UNSENT]);
  });

  await step('back-end-gone', async () => {
    app.child.kill('SIGKILL');
    await new Promise((r) => app.child.once('exit', r));
    await W.locator('.conn-bar').waitFor({ timeout: 30000 });
    // What was said stays said while the back end is away; no copy is offered then.
    await notice().waitFor();
    if (!(await notice().locator('button').isDisabled())) throw new Error('the copy is offered without a back end');
    await shot(W, 'page-back-end-gone');
    app = serve(exe, data);
    children.push(app.child);
    address = await app.url;
    await W.close();
    win = await openWindow(browser, address, { width: 1100, height: 760 });
    W = win.page;
    pages.w = W;
    await W.locator('.sidebar .tree-row', { hasText: 'Garden' }).click();
    await W.locator('.sidebar .tree-row', { hasText: TITLE.slice(0, 20) }).click();
    await call('sync_now');
    await notice().waitFor({ timeout: 60000 });
    const s = await status();
    const refused = (s.refused ?? []).find((r) => r.page === page);
    if (!refused || refused.code !== 'role_forbidden' || refused.changes < 1) throw new Error(`the status says ${JSON.stringify(s)}`);
  });

  await step('copy', async () => {
    // Pushes to the personal space pass again; the refused page's rows stay refused.
    await admin(info, 'DELETE', '/admin/faults');
    const copiedAt = Date.now();
    await notice().locator('button', { hasText: 'Copy to a page you can edit' }).click();
    await W.locator('.toast', { hasText: 'Copied with your edits to Notebooks' }).waitFor({ timeout: 30000 });
    // The copy is open: its title, the text never sent, and no notice.
    await notice().waitFor({ state: 'detached' });
    await W.locator('.page-title .field', { hasText: TITLE }).waitFor();
    // At the top of the personal space a page of one paragraph shows as a notebook.
    await W.waitForFunction((want) => [...document.querySelectorAll('.page-body .blocks [data-block] .field')]
      .map((e) => e.textContent).join('|') === want, SENT + UNSENT);
    const kids = await call('children', { parent: { t: 'space', id: personal } });
    const made = kids.find((k) => k.title === TITLE);
    if (!made) throw new Error(`no copy at the top of the personal space: ${JSON.stringify(kids)}`);
    // The copy goes out; nothing of the refused page was dropped.
    await call('sync_now');
    const s = await waitFor('a pass after the copy', async () => { const st = await status(); return st.state === 'idle' && st.lastSyncAt > copiedAt ? st : null; });
    if ((s.refused ?? []).some((r) => r.page === made.id)) throw new Error('the copy was refused too');
    if (await W.locator('[data-sync-notice]').count()) throw new Error('the copy shows a notice');
    if (!(s.refused ?? []).some((r) => r.page === page && r.changes >= 1)) throw new Error(`the refused page is gone from the status: ${JSON.stringify(s)}`);
    await shot(W, 'copy-opened');
  });

  checkPageErrors({ w: win });
});
