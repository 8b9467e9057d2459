// End-to-end run of the interface in Debian's Chromium against `plumwick --serve`
// on a temporary data folder: boot, create a page, the palette's search, theme and
// language switches, the settings dialog, and a reload that finds everything again.
// Usage: node e2e/smoke.mjs PLUMWICK_EXE ARTIFACT_DIR
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [exe, artifacts = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);
const browserPath = process.env.PLUMWICK_CHROMIUM || '/usr/bin/chromium';
mkdirSync(artifacts, { recursive: true });
const data = mkdtempSync(join(tmpdir(), 'plumwick-e2e-'));

function serve() {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith('PLUMWICK_')));
  const child = spawn(exe, ['--serve'], { env: { ...env, PLUMWICK_DATA_DIR: data, PLUMWICK_KEYRING: 'off' } });
  const url = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (b) => {
      out += b;
      const m = /Plumwick listening on (http:\/\/127\.0\.0\.1:\d+\/#t=[0-9a-f]{64})/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`plumwick exited with ${code}`)));
    setTimeout(() => reject(new Error('no address within 20 s')), 20000);
  });
  return { child, url };
}

const steps = [];
async function step(page, name, fn) {
  try {
    await fn();
    await page.screenshot({ path: join(artifacts, `${name}.png`) });
    steps.push(`ok   ${name}`);
  } catch (e) {
    await page.screenshot({ path: join(artifacts, `FAILED-${name}.png`) }).catch(() => {});
    throw new Error(`${name}: ${e.message}`);
  }
}

const { child, url } = serve();
let browser;
let failed = false;
try {
  const address = await url;
  browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ['--no-sandbox'] });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.setDefaultTimeout(10000);

  await step(page, 'boot', async () => {
    await page.goto(address);
    await page.locator('.sidebar').waitFor();
    await page.locator('.titlebar').waitFor();
    if (page.url().includes('#t=')) throw new Error('the token stayed in the address bar');
  });
  await step(page, 'create-and-rename', async () => {
    await page.locator('.sb-new').click();
    await page.locator('.tree-row').first().waitFor();
    await page.locator('.tree-row').first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Rename/ }).click();
    const field = page.locator('.title-edit');
    await field.fill('Garden plan');
    await field.press('Enter');
    await page.locator('.tree-row', { hasText: 'Garden plan' }).waitFor();
  });
  await step(page, 'palette-search', async () => {
    await page.keyboard.press('Control+k');
    const field = page.getByPlaceholder('Search or run a command…');
    await field.fill('Garden');
    await page.locator('.pal-row', { hasText: 'Garden plan' }).first().waitFor();
    await page.keyboard.press('Escape');
  });
  await step(page, 'theme', async () => {
    const before = await page.evaluate(() => document.documentElement.dataset.theme);
    await page.keyboard.press('Control+Shift+L');
    await page.waitForFunction((b) => document.documentElement.dataset.theme !== b, before);
  });
  await step(page, 'settings-and-language', async () => {
    await page.keyboard.press('Control+,');
    await page.locator('[data-tab="appearance"]').click();
    await page.locator('select[data-language]').selectOption('de');
    await page.locator('.set-nav h2', { hasText: 'Einstellungen' }).waitFor();
    await page.keyboard.press('Escape');
  });
  await step(page, 'reload', async () => {
    await page.reload();
    await page.locator('.tree-row', { hasText: 'Garden plan' }).waitFor();
    await page.waitForFunction(() => document.documentElement.lang === 'de');
  });
  if (errors.length) throw new Error('page errors: ' + errors.join('; '));
} catch (e) {
  failed = true;
  console.error(String(e.message ?? e));
} finally {
  for (const s of steps) console.log(s);
  await browser?.close().catch(() => {});
  child.kill('SIGTERM');
  rmSync(data, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
