// Shared pieces of the end-to-end runs: `plumwick --serve` on a temporary data
// folder, Debian's Chromium through playwright-core, and named steps that leave a
// screenshot each in the artifact folder.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const browserPath = process.env.PLUMWICK_CHROMIUM || '/usr/bin/chromium';
export const haveBrowser = () => existsSync(browserPath);

function serve(exe, data) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith('PLUMWICK_')));
  const child = spawn(exe, ['--serve'], {
    env: { ...env, PLUMWICK_DATA_DIR: data, PLUMWICK_KEYRING: 'off', QUORVEX_LINK_DIR: `${data}/suite-link` },
  });
  const url = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (b) => {
      out += b;
      const m = /Plumwick listening on (http:\/\/127\.0\.0\.1:\d+\/#t=[0-9a-f]{64})/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`plumwick exited with ${code}`)));
    setTimeout(() => reject(new Error('no address within 60 s')), 60000);
  });
  return { child, url };
}

// Runs `body({ page, address, step })` against a fresh server and browser; prints
// one line per step and returns the exit code (0 when every step passed).
export async function run(exe, artifacts, body) {
  mkdirSync(artifacts, { recursive: true });
  const data = mkdtempSync(join(tmpdir(), 'plumwick-e2e-'));
  const { child, url } = serve(exe, data);
  const steps = [];
  let browser;
  let failed = false;
  try {
    const address = await url;
    browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
    const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.stack || String(e)));
    page.setDefaultTimeout(Number(process.env.PLUMWICK_E2E_TIMEOUT_MS) || 20000);
    const step = async (name, fn) => {
      try {
        await fn();
        await page.screenshot({ path: join(artifacts, `${name}.png`) });
        steps.push(`ok   ${name}`);
      } catch (e) {
        await page.screenshot({ path: join(artifacts, `FAILED-${name}.png`) }).catch(() => {});
        throw new Error(`${name}: ${e.message}`);
      }
    };
    await body({ page, address, step });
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
  return failed ? 1 : 0;
}

// Counts the page's `page_edit` calls, so a step can wait until every edit
// typed so far has reached the back end.
export function trackEdits(page) {
  const t = { inflight: 0, last: Date.now() };
  const isEdit = (r) => r.url().includes('/invoke/page_edit');
  page.on('request', (r) => { if (isEdit(r)) { t.inflight++; t.last = Date.now(); } });
  const end = (r) => { if (isEdit(r)) { t.inflight--; t.last = Date.now(); } };
  page.on('requestfinished', end);
  page.on('requestfailed', end);
  // The editor sends typing 400 ms after the last key: settled means nothing in
  // flight and no call for a while longer than that.
  t.settled = async (quietMs = 1200, timeoutMs = 30000) => {
    const until = Date.now() + timeoutMs;
    while (!(t.inflight === 0 && Date.now() - t.last >= quietMs)) {
      if (Date.now() > until) throw new Error('page edits did not settle');
      await page.waitForTimeout(100);
    }
  };
  return t;
}
