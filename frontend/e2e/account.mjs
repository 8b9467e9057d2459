// End-to-end path of an account on a sync server, in Chromium against two
// `plumwick --serve` processes and the sync test server: the first creates
// its account through the welcome view with the server's bootstrap code and
// shows its recovery phrase; it shows a pairing code; the second joins with
// that code (after a code whose server does not answer); both list the two
// devices; the second renames itself and the first removes it. Each dialog
// is kept in both themes (account/NAME-light.png, NAME-dark.png).
// Usage: node e2e/account.mjs PLUMWICK_EXE ARTIFACT_DIR
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checkPageErrors, launchBrowser, runSteps, serve, startSyncServer, syncRun } from './harness.mjs';

const { exe, serverExe, dirs, children, pages, step, steps, timer, shot } = syncRun('account', 700);

const startServer = () => startSyncServer(serverExe);

let browser;

async function app() {
  const data = mkdtempSync(join(tmpdir(), 'plumwick-e2e-'));
  dirs.push(data);
  const { child, url } = serve(exe, data);
  children.push(child);
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.stack || String(e)));
  page.setDefaultTimeout(Number(process.env.PLUMWICK_E2E_TIMEOUT_MS) || 20000);
  await page.goto(await url);
  return { page, errors };
}

const openAccountTab = async (page) => {
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+,');
  await page.locator('.set-nav [data-tab="account"]').click();
  await page.locator('[data-devices]').waitFor();
};
const deviceNames = (page) => page.$$eval('[data-devices] [data-device]', (rows) => rows.map((r) => r.getAttribute('data-device') + (r.dataset.current ? ' *' : '')));
const waitDevices = (page, want) => page.waitForFunction((w) => JSON.stringify([...document.querySelectorAll('[data-devices] [data-device]')]
  .map((r) => r.getAttribute('data-device') + (r.dataset.current ? ' *' : '')).sort()) === w, JSON.stringify([...want].sort()))
  .catch(async (e) => { throw new Error(`devices ${JSON.stringify(await deviceNames(page))}, wanted ${JSON.stringify(want)}: ${e.message}`); });

await runSteps({ timer, steps, children, dirs }, () => browser, async () => {
  const server = startServer();
  children.push(server.child);
  const { bootstrap } = await server.info;
  browser = await launchBrowser();
  const a = await app();
  const b = await app();
  pages.a = a.page;
  pages.b = b.page;
  const A = a.page;
  const B = b.page;

  await step('welcome-start', async () => {
    // A new account opens on the welcome view in place of the window.
    await A.locator('[data-welcome="start"]').waitFor();
    if (await A.locator('.sidebar').count()) throw new Error('the window shows behind the welcome view');
    await shot(A, 'welcome-start');
  });

  await step('welcome-create', async () => {
    await A.locator('[data-choice="connect"]').click();
    await A.locator('[data-continue]').click();
    const field = A.locator('#wl-code');
    await field.waitFor();
    if (!(await field.evaluate((el) => el === document.activeElement))) throw new Error('the code field has no focus');
    // A text that is no code: said at once, and the button stays off.
    await field.fill('hello');
    await A.locator('.wl-kind.bad', { hasText: 'This is not a Plumwick pairing code' }).waitFor();
    if (!(await A.locator('[data-connect]').isDisabled())) throw new Error('Connect is offered for no code');
    await field.fill(bootstrap);
    await A.locator('.wl-kind', { hasText: 'Creates a new account on the server' }).waitFor();
    await A.locator('#wl-device').fill('Desk A');
    await shot(A, 'welcome-connect');
    // Enter in a field runs the default button.
    await A.locator('#wl-device').press('Enter');
    await A.locator('[data-welcome="phrase"]').waitFor({ timeout: 60000 });
  });

  await step('welcome-phrase', async () => {
    const secret = A.locator('[data-secret]');
    if (await secret.locator('code').count() || /[A-Z0-9]{4}/.test(await secret.innerText())) throw new Error('the phrase shows before a click');
    await shot(A, 'welcome-phrase-hidden');
    await A.locator('[data-reveal]').click();
    const groups = await A.locator('[data-secret] code span').allInnerTexts();
    if (groups.length !== 8 || groups.some((g) => !/^[A-Z0-9]{4}$/.test(g))) throw new Error(`the phrase shows ${groups.length} groups`);
    await A.locator('[data-saved]').click();
    await A.locator('.sidebar').waitFor();
    // The account is on the server now: the sidebar chip says so.
    await A.waitForFunction(() => !/Only on this PC/.test(document.querySelector('.sb-account')?.textContent ?? ''));
  });

  let code = '';
  await step('settings-pairing', async () => {
    await openAccountTab(A);
    await waitDevices(A, ['Desk A *']);
    await A.locator('[data-show-code]').click();
    const box = A.locator('[data-pairing]');
    await box.locator('.qr svg').waitFor();
    if (await box.locator('[data-code]').count()) throw new Error('the code text shows before a click');
    await box.locator('summary').click();
    code = (await box.locator('[data-code]').innerText()).trim();
    if (!code.startsWith('plumwick:')) throw new Error(`pairing text ${code.slice(0, 12)}…`);
    await box.scrollIntoViewIfNeeded();
    await shot(A, 'settings-pairing');
  });

  await step('server-away', async () => {
    // A code whose server does not answer (nothing listens on port 9): the
    // view says so in its own words and stays usable.
    const fields = JSON.parse(Buffer.from(bootstrap.slice('plumwick:pair:'.length), 'base64url').toString());
    const away = 'plumwick:pair:' + Buffer.from(JSON.stringify({ ...fields, s: 'https://127.0.0.1:9' })).toString('base64url');
    await B.locator('[data-welcome="start"]').waitFor();
    await B.locator('[data-continue]').click();
    await B.locator('#wl-code').fill(away);
    await B.locator('.wl-kind', { hasText: 'Creates a new account on the server' }).waitFor();
    await B.locator('[data-connect]').click();
    await B.locator('.wl-error').waitFor({ timeout: 60000 });
    const said = await B.locator('.wl-error').innerText();
    if (said !== 'You\'re offline. Team changes need a connection to the server.') throw new Error(`the error line says "${said}"`);
    if (await B.locator('[data-connect]').isDisabled()) throw new Error('the button stays off after a refusal');
    await shot(B, 'welcome-server-away');
  });

  await step('pair-second', async () => {
    await B.locator('#wl-code').fill(code);
    await B.locator('.wl-kind', { hasText: 'Pairing code from one of your devices' }).waitFor();
    await B.locator('#wl-device').fill('Laptop B');
    await B.locator('[data-connect]').click();
    await B.locator('.sidebar').waitFor({ timeout: 60000 });
    await B.locator('.toast', { hasText: 'Connected. Your pages are syncing.' }).waitFor();
  });

  await step('devices-both', async () => {
    await openAccountTab(B);
    await waitDevices(B, ['Desk A', 'Laptop B *']);
    await shot(B, 'settings-account');
    // The first PC sees the second once it reads the list again.
    await openAccountTab(A);
    await waitDevices(A, ['Desk A *', 'Laptop B']);
  });

  await step('rename', async () => {
    await B.locator('[data-device="Laptop B"] button', { hasText: 'Rename' }).click();
    const input = B.locator('#dlg-field');
    await input.waitFor();
    await shot(B, 'rename-device');
    await input.fill('Laptop Bee');
    await input.press('Enter');
    await waitDevices(B, ['Desk A', 'Laptop Bee *']);
  });

  await step('revoke', async () => {
    await openAccountTab(A);
    await waitDevices(A, ['Desk A *', 'Laptop Bee']);
    await A.locator('[data-device="Laptop Bee"] button', { hasText: 'Remove' }).click();
    await A.locator('.dialog', { hasText: 'Remove device' }).waitFor();
    await shot(A, 'remove-device');
    await A.locator('.dialog button.primary', { hasText: 'Remove device' }).click();
    await waitDevices(A, ['Desk A *']);
  });

  await step('phrase-check', async () => {
    const field = A.locator('input[placeholder="XXXX XXXX …"]');
    await field.fill('WRNG WRNG WRNG WRNG WRNG WRNG WRNG WRNG');
    await A.locator('button', { hasText: /^Check$/ }).click();
    await A.locator('[role="status"]', { hasText: 'That phrase doesn\'t unlock this account.' }).waitFor({ timeout: 60000 });
    await shot(A, 'settings-phrase');
  });

  checkPageErrors({ a, b });
});
