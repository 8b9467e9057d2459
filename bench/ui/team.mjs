// The team dialogs' speed in Debian's Chromium against `plumwick --serve`,
// with the team views answered from this script (a team space with its
// members, a page of it shared with guests), so the figures measure the
// interface and the transport. One JSON line per figure, in milliseconds,
// each with its reference measured in the same run and the ratio:
//
//   members_dialog_500  click on "Members and invitations…" in a teamspace's
//                       menu until the 500 members are drawn (median);
//                       reference: the same dialog of a teamspace without
//                       members, until it is drawn (median)
//   share_dialog_open   click on the navigation bar's Share button of a team
//                       page (20 members, 5 guests) until the people with
//                       access are drawn (median); reference: the same
//                       click on a page of the personal space, whose
//                       dialog holds the move hint only (median)
//
// Every wait has a limit: a figure that cannot be taken says so on standard
// error ("NAME not measured: why"), the other is still taken, and the run
// exits 1.
//
// Usage: ui_team PLUMWICK_EXE   (build/bin/ui_team passes it)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { browserPath, haveBrowser, invokeAt, launchBrowser, personalSpace, serve } from '../../frontend/e2e/harness.mjs';
import { drawnAfter, measure } from './waits.mjs';

const RUNS = 7;
const WAIT_MS = 30000; // one wait in the page
const [exe] = process.argv.slice(2);
if (!exe) { console.error('usage: ui_team PLUMWICK_EXE'); process.exit(2); }
if (!haveBrowser()) { console.error(`ui_team: no Chromium at ${browserPath}`); process.exit(1); }

const log = (text) => console.error(`ui_team: ${text}`);
const round = (x) => Number(x.toFixed(3));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const figure = (name, value, reference, extra = {}) =>
  console.log(JSON.stringify({ figure: name, value: round(value), unit: 'ms', ref_ms: round(reference), ratio: round(value / reference), ...extra }));

const person = (i, more = {}) => ({ userId: `u${i}`, name: `Person ${i}`, color: null, trust: i % 7 ? 'trusted' : 'verified', me: i === 0, username: `person${i}`, ...more });
const roles = ['owner', 'admin', 'editor', 'editor', 'commenter', 'reader'];
const members = (n) => Array.from({ length: n }, (_, i) => ({ user: `u${i}`, role: roles[Math.min(i, 2 + (i % 4))], joinedAt: 1_700_000_000_000 + i, addedBy: 'u0', person: person(i) }));

const data = mkdtempSync(join(tmpdir(), 'plumwick-bench-team-'));
const served = serve(exe, data);
let browser;
let code = 0;
try {
  const address = await served.url;
  // A new account opens on the welcome view; this run starts in the window.
  await invokeAt(address, 'set_settings', { patch: { welcomeDone: true } });
  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.setDefaultTimeout(60000);
  page.on('pageerror', (e) => log(`page error: ${e.stack || e}`));
  await page.goto(address);
  await page.locator('.sidebar').waitFor();
  const { space, make } = await personalSpace(page);
  const teamPage = await make({ t: 'space', id: space }, 'Team page');
  const ownPage = await make({ t: 'space', id: space }, 'Own page');

  // Two teamspaces: one of 500 members, one empty; the team page lives in a third of 20.
  const teams = { big: members(500), empty: [], small: members(20) };
  const guests = Array.from({ length: 5 }, (_, i) => ({ user: `g${i}`, role: 'read', addedBy: 'u0', addedAt: 1, inheritedFrom: null, from: teamPage, person: person(900 + i) }));
  await page.route('**/invoke/*', async (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    const args = JSON.parse(route.request().postData() || '{}');
    if (name === 'spaces') {
      const list = await (await route.fetch()).json();
      list.ok.push(...Object.entries(teams).map(([id, m]) => ({ id, kind: 'team', name: `Team ${id}`, icon: null, role: 'owner', members: m.length })));
      return route.fulfill({ json: list });
    }
    if (name === 'members') return route.fulfill({ json: { ok: { members: teams[args.space] ?? [], requests: [] } } });
    if (name === 'invites') return route.fulfill({ json: { ok: [] } });
    if (name === 'page_shares') return route.fulfill({ json: { ok: args.page === teamPage ? guests : [] } });
    if (name === 'summary' && args.id === teamPage) {
      const real = await (await route.fetch()).json();
      if (real.ok?.page) real.ok.page.spaceId = 'small';
      return route.fulfill({ json: real });
    }
    return route.continue();
  });
  await page.reload();
  await page.locator('.sidebar .tree-row', { hasText: 'Team big' }).waitFor();

  // The first frame painted once `check` holds, from a click on what `click`
  // finds, in the page's clock.
  const drawnAfterClick = (click, check, what) => drawnAfter(page, `() => (${click})().click()`, check, what, WAIT_MS);
  const closeAll = async () => {
    for (let i = 0; i < 3 && (await page.locator('.scrim, .menu').count()); i++) await page.keyboard.press('Escape');
    await page.locator('.scrim').waitFor({ state: 'detached' });
  };

  // Members: the teamspace's menu, then its "Members and invitations…" item.
  const membersOpen = async (team, want) => {
    await closeAll();
    await page.locator('.sidebar .tree-row', { hasText: `Team ${team}` }).click({ button: 'right' });
    await page.locator('.menu .menu-item', { hasText: 'Members and invitations…' }).waitFor();
    return drawnAfterClick("() => [...document.querySelectorAll('.menu .menu-item')].find((b) => b.textContent.includes('Members and invitations'))",
      `() => document.querySelectorAll('[data-members] [data-member]').length === ${want} && !!document.querySelector('.members-dlg [role=tablist]')`,
      `the members of Team ${team}`);
  };
  const membersOk = await measure(['members_dialog_500'], async () => {
    const big = [];
    const empty = [];
    for (let i = 0; i <= RUNS; i++) {
      const e = await membersOpen('empty', 0);
      const b = await membersOpen('big', 500);
      if (i) { empty.push(e); big.push(b); }
    }
    log(`members 500: ${big.map((x) => x.toFixed(0)).join(' ')} ms; empty: ${empty.map((x) => x.toFixed(0)).join(' ')} ms`);
    figure('members_dialog_500', median(big), median(empty), { runs: RUNS, members: 500, limit_ms: 300 });
  });

  // Share: open the page, then its Share button.
  const shareOpen = async (title, check) => {
    await closeAll();
    await page.locator('.sidebar .tree-row', { hasText: title }).click();
    await page.locator('.page-body .page-title', { hasText: title }).waitFor();
    const share = page.locator('.navbar button', { hasText: 'Share' });
    await share.waitFor();
    return drawnAfterClick("() => [...document.querySelectorAll('.navbar button')].find((b) => b.textContent.includes('Share'))", check,
      `the share dialog of "${title}"`);
  };
  const shareOk = await measure(['share_dialog_open'], async () => {
    const team = [];
    const own = [];
    for (let i = 0; i <= RUNS; i++) {
      const o = await shareOpen('Own page', "() => !!document.querySelector('.share-pop [data-personal]')");
      const t = await shareOpen('Team page', "() => document.querySelectorAll('.share-pop .people .person').length === 25");
      if (i) { own.push(o); team.push(t); }
    }
    log(`share team page: ${team.map((x) => x.toFixed(0)).join(' ')} ms; personal page: ${own.map((x) => x.toFixed(0)).join(' ')} ms`);
    figure('share_dialog_open', median(team), median(own), { runs: RUNS, members: 20, guests: 5, limit_ms: 150 });
  });
  if (!membersOk || !shareOk) code = 1;
} catch (e) {
  log(`failed: ${e.stack || e}`);
  code = 1;
} finally {
  await browser?.close().catch(() => {});
  served.child.kill('SIGTERM');
  rmSync(data, { recursive: true, force: true });
}
process.exit(code);
