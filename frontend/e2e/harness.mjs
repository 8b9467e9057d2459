// What the end-to-end runs share: `plumwick --serve` on a temporary data
// folder, Debian's Chromium through playwright-core, and named steps that leave a
// screenshot each in the artifact folder (and one in failures/ when they fail).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { chromium } from 'playwright-core';

export const browserPath = process.env.PLUMWICK_CHROMIUM || '/usr/bin/chromium';
export const haveBrowser = () => existsSync(browserPath);

// Starts `plumwick --serve` on the data folder `data`, with the keyring off;
// `url` resolves to its launch address (with the token).
export function serve(exe, data) {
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
    setTimeout(() => reject(new Error('no address within 60 s')), 60000).unref();
  });
  return { child, url };
}

// The sync test server `serverExe` on a free port (or on `opts.port`, keeping
// its data in `opts.state` across restarts); `info` resolves to its first
// line {url, pin, bootstrap, admin}.
export function startSyncServer(serverExe, opts = {}) {
  const args = ['--port', String(opts.port ?? 0), ...(opts.state ? ['--state', opts.state] : [])];
  const child = spawn(serverExe, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const info = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (b) => {
      out += b;
      const nl = out.indexOf('\n');
      if (nl >= 0) { try { resolve(JSON.parse(out.slice(0, nl))); } catch (e) { reject(e); } }
    });
    child.on('exit', (code) => reject(new Error(`sync_test_server exited with ${code}`)));
    setTimeout(() => reject(new Error('no server line within 30 s')), 30000).unref();
  });
  return { child, info };
}

// Named steps of a run over several pages: `lines` keeps each passed step
// with its time; a failed step leaves a screenshot of every page of `pages`
// in `failures` (PREFIX-STEP-WHO.png); a run past `limitS` seconds ends in
// the step it was in (clear `timer` when done).
export function stepper(failures, prefix, pages, limitS) {
  const lines = [];
  let current = '';
  const timer = setTimeout(() => { console.error(`time limit of ${limitS} s reached in ${current}`); process.exit(1); }, limitS * 1000);
  async function step(name, fn) {
    current = name;
    const t0 = Date.now();
    try {
      await fn();
      lines.push(`ok   ${name} (${Date.now() - t0} ms)`);
    } catch (e) {
      mkdirSync(failures, { recursive: true });
      for (const [who, p] of Object.entries(pages)) await p.screenshot({ path: join(failures, `${prefix}-${name}-${who}.png`) }).catch(() => {});
      throw new Error(`${name}: ${e.message}`);
    }
  }
  return { step, lines, timer };
}

// What a run against the sync test server starts from: the command line
// (PLUMWICK_EXE ARTIFACT_DIR), its folder of screenshots ARTIFACT_DIR/NAME,
// the failures folder, the server beside the executable (the run is skipped
// without one) and the time limit.
export function syncRunSetup(name) {
  const [exe, root = join(tmpdir(), 'plumwick-e2e')] = process.argv.slice(2);
  const artifacts = join(root, name);
  mkdirSync(artifacts, { recursive: true });
  const serverExe = join(dirname(exe), 'sync_test_server');
  if (!existsSync(serverExe)) {
    console.log(`skipped: no sync test server at ${serverExe}`);
    process.exit(0);
  }
  return { exe, artifacts, failures: join(root, 'failures'), serverExe, limitS: Number(process.env.PLUMWICK_E2E_LIMIT_S) || 180 };
}

// What a run against the sync test server keeps as it goes: its setup
// (syncRunSetup), the data folders and processes to clean up at its end, the
// pages a failed step pictures, its named steps and `shot`, which keeps a
// page in both themes after `settleMs`.
export function syncRun(name, settleMs = 500) {
  const { exe, artifacts, failures, serverExe, limitS } = syncRunSetup(name);
  const pages = {};
  const { step, lines: steps, timer } = stepper(failures, name, pages, limitS);
  const shot = (page, shotName) => shotBothThemes(page, artifacts, shotName, settleMs);
  return { exe, artifacts, serverExe, dirs: [], children: [], pages, step, steps, timer, shot };
}

// Fails when a page of `apps` ({who: {errors}}) raised a script error.
export function checkPageErrors(apps) {
  for (const [who, p] of Object.entries(apps)) if (p.errors.length) throw new Error(`page errors on ${who}: ${p.errors.join('; ')}`);
}

// The end of a run over several processes: prints each passed step, closes
// the browser, stops the processes and removes their folders.
export async function endRun({ timer, steps, browser, children, dirs }) {
  clearTimeout(timer);
  for (const s of steps) console.log(s);
  await browser?.close().catch(() => {});
  for (const c of children) c.kill('SIGTERM');
  await new Promise((r) => setTimeout(r, 300));
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}

// Runs the steps of a run over several processes (`body`), then ends it
// (endRun) whatever happened, with the browser `browserOf` gives at that
// time, and exits: 1 when a step failed, with its error on standard error.
export async function runSteps({ timer, steps, children, dirs }, browserOf, body) {
  let failed = false;
  try {
    await body();
  } catch (e) {
    failed = true;
    console.error(String(e.message ?? e));
  } finally {
    await endRun({ timer, steps, browser: browserOf(), children, dirs });
  }
  process.exit(failed ? 1 : 0);
}

// Keeps what the page shows in the light and the dark theme, as
// DIR/NAME-light.png and DIR/NAME-dark.png.
export async function shotBothThemes(page, dir, name, settleMs) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
    await page.waitForTimeout(settleMs);
    await page.screenshot({ path: join(dir, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

// Calls a back-end command from this script with the token of `address` (a
// launch address), as the interface would.
export async function invokeAt(address, name, args = {}) {
  const u = new URL(address);
  const token = /t=([0-9a-f]+)/.exec(u.hash)[1];
  const res = await fetch(`${u.origin}/invoke/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Plumwick-Token': token, Origin: u.origin },
    body: JSON.stringify(args),
  });
  const body = JSON.parse(await res.text());
  if (body && typeof body === 'object' && 'err' in body) throw new Error(`${name}: ${JSON.stringify(body.err)}`);
  return body?.ok ?? null;
}

// A `plumwick --serve` on a new data folder (kept in `dirs`, its process in
// `children`), marked welcomed: its address and first account.
export async function serveWelcomed(exe, dirs, children) {
  const data = mkdtempSync(join(tmpdir(), 'plumwick-e2e-'));
  dirs.push(data);
  const { child, url } = serve(exe, data);
  children.push(child);
  const address = await url;
  await invokeAt(address, 'set_settings', { patch: { welcomeDone: true } });
  const account = (await invokeAt(address, 'accounts_view'))[0].id;
  return { address, account, child };
}

// A window of `browser` on `address` once its sidebar shows; `errors`
// gathers its script errors.
export async function openWindow(browser, address, viewport = { width: 1280, height: 860 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.stack || String(e)));
  page.setDefaultTimeout(Number(process.env.PLUMWICK_E2E_TIMEOUT_MS) || 20000);
  await page.goto(address);
  await page.locator('.sidebar').waitFor();
  return { page, errors };
}

// The open dialog of a window, and the members dialog of the teamspace named
// `space` opened from its row in the sidebar.
export const dialogOf = (page) => page.locator('.scrim [role=dialog]');
export async function openMembers(page, space) {
  await page.keyboard.press('Escape');
  await page.locator('.sidebar .tree-row', { hasText: space }).click({ button: 'right' });
  await page.locator('.menu .menu-item', { hasText: 'Members and invitations…' }).click();
  await page.locator('.members-dlg [data-members]').waitFor();
}

// Debian's Chromium, headless, its shared memory off /dev/shm.
// The script the desktop window starts every page with.
export const startScript = 'Object.freeze(Object.prototype)';

// Chromium whose new pages start with the window's start-up script.
export async function launchBrowser() {
  const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    await page.addInitScript(startScript);
    return page;
  };
  return browser;
}

// Runs `body({ page, address, step, backend })` against a fresh server and
// browser (`backend.stop()` kills the server as a crash would, `backend.start()`
// starts it again on the same data folder and resolves to its new address); prints
// one line per step and returns the exit code (0 when every step passed). The
// whole body runs under a time limit (PLUMWICK_E2E_LIMIT_S, 180 s by default).
// A failing step leaves its screenshot as failures/<script>-<step>.png next to
// the script's own folder.
export async function run(exe, artifacts, body) {
  mkdirSync(artifacts, { recursive: true });
  const failures = join(dirname(artifacts), 'failures');
  const data = mkdtempSync(join(tmpdir(), 'plumwick-e2e-'));
  let { child, url } = serve(exe, data);
  const backend = {
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', () => resolve());
      child.kill('SIGKILL');
    }),
    start: () => {
      ({ child, url } = serve(exe, data));
      return url;
    },
    // Holds the back end still (SIGSTOP) and lets it go on, so a step can make
    // sure a request reaches it while some long work of its is still running.
    pause: () => { child.kill('SIGSTOP'); },
    resume: () => { child.kill('SIGCONT'); },
  };
  const steps = [];
  const limitS = Number(process.env.PLUMWICK_E2E_LIMIT_S) || 180;
  let browser;
  let page;
  let current = 'start';
  let timer;
  let failed = false;
  let errors = [];
  const keepFailure = async (name) => {
    if (!page) return;
    mkdirSync(failures, { recursive: true });
    const path = join(failures, `${basename(artifacts)}-${name}.png`);
    if (await page.screenshot({ path }).then(() => true, () => false)) console.error(`failure screenshot: ${path}`);
  };
  try {
    const address = await url;
    // A new account opens on the welcome view; these runs start in the window.
    await invokeAt(address, 'set_settings', { patch: { welcomeDone: true } });
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
    errors = [];
    page.on('pageerror', (e) => errors.push(e.stack || String(e)));
    page.setDefaultTimeout(Number(process.env.PLUMWICK_E2E_TIMEOUT_MS) || 20000);
    const step = async (name, fn) => {
      current = name;
      const t0 = Date.now();
      try {
        await fn();
        if (errors.length) throw new Error('page errors: ' + errors.join('; '));
        await page.screenshot({ path: join(artifacts, `${name}.png`) });
        steps.push(`ok   ${name} (${Date.now() - t0} ms)`);
      } catch (e) {
        await keepFailure(name);
        current = '';
        throw new Error(`${name}: ${e.message}`);
      }
    };
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`time limit of ${limitS} s reached`)), limitS * 1000);
    });
    await Promise.race([body({ page, address, step, backend }), limit]);
    current = '';
    if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  } catch (e) {
    failed = true;
    if (current) await keepFailure(current);
    console.error(String(e.message ?? e));
  } finally {
    clearTimeout(timer);
    for (const s of steps) console.log(s);
    await browser?.close().catch(() => {});
    child.kill('SIGTERM');
    child.kill('SIGCONT');
    rmSync(data, { recursive: true, force: true });
  }
  return failed ? 1 : 0;
}

// Calls a back-end command from the page with the tab's token, the way the
// interface does, so a step can check what the back end has saved.
export function invoke(page, name, args = {}) {
  return page.evaluate(async ([n, a]) => {
    const res = await fetch(`/invoke/${encodeURIComponent(n)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Plumwick-Token': sessionStorage.getItem('plumwick.token') ?? '' },
      body: JSON.stringify(a),
    });
    const body = JSON.parse(await res.text());
    if (body && typeof body === 'object' && 'err' in body) throw new Error(`${n}: ${JSON.stringify(body.err)}`);
    return body?.ok ?? null;
  }, [name, args]);
}

// The first account, its personal space and a way to make pages in it, through
// the back end's commands.
export async function personalSpace(page) {
  const account = (await invoke(page, 'accounts_view'))[0].id;
  const space = (await invoke(page, 'spaces', { account })).find((s) => s.kind === 'personal').id;
  const make = (parent, title) => invoke(page, 'create_page', { account, parent, title, after: null, icon: null, blocks: null });
  return { account, space, make };
}

// Counts the page's `page_edit` calls, so a step can wait until every edit
// typed so far has reached the back end.
export function trackEdits(page) {
  const t = { inflight: 0, last: Date.now(), typed: 0, sent: 0 };
  const isEdit = (r) => r.url().includes('/invoke/page_edit');
  page.on('request', (r) => { if (isEdit(r)) { t.inflight++; t.last = Date.now(); t.sent = t.last; } });
  const end = (r) => { if (isEdit(r)) { t.inflight--; t.last = Date.now(); } };
  page.on('requestfinished', end);
  page.on('requestfailed', end);
  // Text typed into the page travels a while after the last key: note when
  // the last text went in, so that settling waits for its call.
  for (const name of ['type', 'insertText']) {
    const keys = page.keyboard[name].bind(page.keyboard);
    page.keyboard[name] = async (...args) => {
      try { return await keys(...args); } finally { t.typed = Date.now(); t.last = Math.max(t.last, t.typed); }
    };
  }
  // Settled means: the text typed last has gone out in a call, nothing is
  // in flight, and no call came for `quietMs` (the editor sends typing 400 ms
  // after the last key, a further edit may follow a call's answer).
  t.settled = async (quietMs = 1200, timeoutMs = 30000) => {
    const until = Date.now() + timeoutMs;
    while (!(t.sent >= t.typed && t.inflight === 0 && Date.now() - t.last >= quietMs)) {
      if (Date.now() > until) throw new Error(t.sent < t.typed ? 'the text typed last was never sent' : 'page edits did not settle');
      await page.waitForTimeout(100);
    }
  };
  return t;
}

// Waits for `n` frames of the page, so that what a scroll, a click or a key
// set off has been laid out and drawn before a step looks at it.
export function frames(page, n = 2) {
  return page.evaluate((k) => new Promise((resolve) => {
    const next = (left) => (left ? requestAnimationFrame(() => next(left - 1)) : resolve());
    next(k);
  }), n);
}

// Waits until the page shows the theme `theme` with its colours faded over.
export function themeSettled(page, theme) {
  return page.waitForFunction((want) => {
    const root = document.documentElement;
    return root.dataset.theme === want && !root.classList.contains('theme-anim');
  }, theme);
}

// Waits until the element of `locator` keeps its box (`scroll`: its scroll
// offsets) for three frames running.
export function steady(locator, what = 'box') {
  return locator.evaluate((e, w) => new Promise((resolve) => {
    const read = () => {
      if (w === 'scroll') return `${e.scrollLeft},${e.scrollTop}`;
      const r = e.getBoundingClientRect();
      return `${r.left},${r.top},${r.width},${r.height}`;
    };
    let last = read();
    let same = 0;
    const tick = () => {
      const now = read();
      same = now === last ? same + 1 : 0;
      last = now;
      if (same >= 3) resolve();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }), what);
}

// Polls `test` until it gives a true value (returned), every 100 ms; fails
// with `what` after `ms` (the page's default timeout unless given).
export async function until(what, test, ms = Number(process.env.PLUMWICK_E2E_TIMEOUT_MS) || 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await test();
    if (got) return got;
    if (Date.now() > end) throw new Error(`${typeof what === 'function' ? await what() : what} (after ${ms} ms)`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Holds the page's calls whose address matches `pattern` until `release()`,
// so that a step which needs the back end still busy is sure of it;
// `reached` resolves once a call is held. Calls made after the release go
// through at once.
export async function holdCalls(page, pattern) {
  let open;
  const gate = new Promise((r) => { open = r; });
  let arrived;
  const reached = new Promise((r) => { arrived = r; });
  const handler = async (route) => {
    arrived();
    await gate;
    await route.fallback().catch(() => {});
  };
  await page.route(pattern, handler);
  return { reached, release: async () => { open(); await page.unroute(pattern, handler); } };
}

// What the editor's paths share: the open page's blocks, their texts, and a
// fresh page to write in. A page at the top of a space is a notebook, so the
// page is made inside a new notebook.
export function editorKit(page) {
  const sel = '.page .blocks [data-block] .field';
  const blocks = page.locator('.page .blocks [data-block]');
  const field = (i) => blocks.nth(i).locator('.field').first();
  const texts = () => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const expectTexts = (want) => page.waitForFunction(
    ([s, w]) => JSON.stringify([...document.querySelectorAll(s)].map((e) => e.textContent)) === w,
    [sel, JSON.stringify(want)]).catch(async (e) => { throw new Error(`blocks ${JSON.stringify(await texts())}, wanted ${JSON.stringify(want)}: ${e.message}`); });
  const caretAtEnd = async (i) => {
    await field(i).click();
    await page.keyboard.press('End');
  };
  const writeIn = async (notebook, title) => {
    await page.locator('.sb-new').click();
    const name = page.locator('.page-title .field');
    await name.waitFor();
    await name.click();
    await page.keyboard.type(notebook);
    await page.locator('.tree-row', { hasText: notebook }).waitFor();
    await page.locator('button.btn.primary', { hasText: /^New page$/ }).click();
    await page.locator('.page-title .field.empty').waitFor();
    await page.locator('.page-title .field').click();
    await page.keyboard.type(title);
    await page.keyboard.press('Enter');
    await blocks.first().waitFor();
  };
  // Opens the page again from the sidebar (after a reload, say).
  const reopen = async (notebook, title) => {
    const row = page.locator('.sidebar .tree-row', { hasText: notebook });
    if ((await row.getAttribute('aria-expanded')) !== 'true') await row.locator('.arrow').click();
    await page.locator('.sidebar .tree-kids .tree-row', { hasText: title }).click();
    await page.locator('.page-title .field', { hasText: title }).waitFor();
  };
  return { blocks, field, texts, expectTexts, caretAtEnd, writeIn, reopen };
}

// Drags `source` onto point `at` of `target` with the mouse, as a person does.
// The browser takes a moment to start an HTML drag, so the pointer keeps moving
// over the target until `target` carries the class `mark` (its drop mark).
export async function dragOnto(page, source, target, at, mark) {
  await source.hover();
  const from = await source.boundingBox();
  const box = await target.boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  for (let i = 0; !(await target.evaluate((e, m) => e.classList.contains(m), mark)); i++) {
    if (i === 50) throw new Error(`no "${mark}" mark on the drop target`);
    await page.mouse.move(box.x + at.x + (i % 2), box.y + at.y, { steps: 2 });
  }
  await page.mouse.up();
}
