// End-to-end path of a page open on two devices of one account, in Chromium
// against two `plumwick --serve` processes and the sync test server: the
// second device keeps the page open with its caret in the title while the
// first types; each edit shows on the open page within a few seconds, live,
// through a server restart (edits made while it is down arrive by a pass),
// applied in place, and the caret stays where it was, a selection in the
// edited text too, while the first types before it key after key; the
// first device shows among those present on the page. The second device
// knows the account's name and the maker of a page made before the account
// went on the server, and lists no visit of the first. Then the server stops
// ("Sync now" says it cannot be reached; Settings gives the time of the last
// sync) and comes back with another certificate (the footer and Settings
// name the cause).
// Screenshots in remote/.
// Usage: node e2e/remote.mjs PLUMWICK_EXE ARTIFACT_DIR
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  checkPageErrors, editorKit, invokeAt, launchBrowser, openWindow, runSteps, serveWelcomed, startSyncServer, syncRun,
  trackEdits, until,
} from './harness.mjs';

const { exe, serverExe, dirs, children, pages, step, steps, timer, shot } = syncRun('remote');

// An edit saved on one device shows on the other's open page within this
// (the save after typing stops, the push, the other's apply and its drawing).
const showMs = Number(process.env.PLUMWICK_E2E_REMOTE_MS) || 2500;

let browser;

const state = join(mkdtempSync(join(tmpdir(), 'plumwick-e2e-srv-')), 'server.db');
dirs.push(dirname(state));
let server;
const stopServer = () => new Promise((resolve) => {
  const c = server.child;
  if (c.exitCode !== null || c.signalCode !== null) return resolve();
  c.once('exit', () => resolve());
  c.kill('SIGTERM');
});

const app = () => serveWelcomed(exe, dirs, children);
const open = (address) => openWindow(browser, address, { width: 1100, height: 760 });

// Where the caret of `page` is: the field it is in and its offsets there.
const caretOf = (page) => page.evaluate(() => {
  const s = getSelection();
  const field = s?.anchorNode && (s.anchorNode.nodeType === 1 ? s.anchorNode : s.anchorNode.parentElement)?.closest('.field');
  if (!field || !s.rangeCount) return null;
  const at = (node, off) => {
    const r = document.createRange();
    r.setStart(field, 0);
    r.setEnd(node, off);
    return r.toString().length;
  };
  return { title: !!field.closest('.page-title'), anchor: at(s.anchorNode, s.anchorOffset), focus: at(s.focusNode, s.focusOffset) };
});

await runSteps({ timer, steps, children, dirs }, () => browser, async () => {
  server = startSyncServer(serverExe, { state });
  children.push(server.child);
  const { bootstrap, url: serverUrl } = await server.info;
  const port = Number(new URL(serverUrl).port);
  const a = await app();
  const b = await app();
  await invokeAt(a.address, 'set_user_name', { account: a.account, name: 'Ana Lima' });
  // A page made on the first device before the account went on the server.
  const personal = (await invokeAt(a.address, 'spaces', { account: a.account })).find((x) => x.kind === 'personal').id;
  const early = await invokeAt(a.address, 'create_page', { account: a.account, parent: { t: 'space', id: personal }, title: 'Early notes', after: null, icon: null, blocks: null });
  await invokeAt(a.address, 'create_page', { account: a.account, parent: { t: 'page', id: early }, title: 'Packing list', after: null, icon: null, blocks: null });
  await invokeAt(a.address, 'create_account', { account: a.account, text: bootstrap, name: 'Desk A' });
  const { text: pairing } = await invokeAt(a.address, 'pairing_payload', { account: a.account });
  await invokeAt(b.address, 'pair', { account: b.account, text: pairing, phrase: null, name: 'Laptop B' });
  browser = await launchBrowser();
  const A = (await open(a.address)).page;
  const bo = await open(b.address);
  const B = bo.page;
  pages.a = A;
  pages.b = B;
  const ka = editorKit(A);
  const kb = editorKit(B);
  const edits = trackEdits(A);

  // B's open page shows `want` in its first block within `showMs` of A's
  // last edit reaching A's back end.
  const shows = async (want, what) => {
    await edits.settled(300);
    const t0 = Date.now();
    await B.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w,
      ['.page .blocks [data-block] .field', want], { timeout: showMs })
      .catch(async () => { throw new Error(`${what}: B shows ${JSON.stringify(await kb.texts())} after ${showMs} ms, wanted "${want}"`); });
    return Date.now() - t0;
  };
  // B's caret is still after "Lis" in the title.
  const caretKept = async (what) => {
    const c = await caretOf(B);
    if (!c || !c.title || c.anchor !== 3 || c.focus !== 3) throw new Error(`${what}: B's caret is ${JSON.stringify(c)}, not after "Lis" in the title`);
  };

  await step('open-on-both', async () => {
    await ka.writeIn('Trips', 'Lisbon weekend');
    await A.keyboard.type('Day one');
    await edits.settled();
    // The page reaches B by sync; B opens it and puts its caret in the title.
    await B.locator('.sidebar .tree-row', { hasText: 'Trips' }).waitFor({ timeout: 30000 });
    // B knows the account's name, and lists no page as visited before it opens one.
    await B.locator('.sb-account .acct-name', { hasText: 'Ana Lima' }).waitFor({ timeout: 15000 });
    await B.locator('.titlebar', { hasText: 'Ana ·' }).waitFor();
    await B.locator('.sidebar .sb-link', { hasText: /^Home$/ }).click();
    await B.locator('.home h2[data-cards="updated"]', { hasText: 'Recently updated' }).waitFor();
    await shot(B, 'home-paired');
    // The page made before the account went on the server names its maker here too.
    await B.locator('.sidebar .tree-row', { hasText: 'Early notes' }).waitFor();
    await kb.reopen('Early notes', 'Packing list');
    const maker = B.locator('.page .props .prop', { hasText: 'Created by' });
    await maker.waitFor();
    if (!/Created by\s*(You|Ana Lima)\s*$/.test(await maker.innerText())) throw new Error(`the maker reads "${await maker.innerText()}"`);
    await kb.reopen('Trips', 'Lisbon weekend');
    await kb.expectTexts(['Day one']);
    await B.locator('.page-title .field').click();
    await B.keyboard.press('Home');
    for (let i = 0; i < 3; i++) await B.keyboard.press('ArrowRight');
    await caretKept('before any remote edit');
  });

  await step('live-edit', async () => {
    await ka.caretAtEnd(0);
    await A.keyboard.type(' by train');
    const ms = await shows('Day one by train', 'live');
    await caretKept('after a live edit');
    // The other device of the same account shows as present on the page.
    await B.locator('.navbar [data-peer][data-me]').waitFor({ timeout: 10000 });
    console.log(`live edit shown ${ms} ms after it was saved on A`);
    await shot(B, 'open-page-followed');
  });

  await step('server-restart', async () => {
    await stopServer();
    // Typed while the server is away: it waits in A's outbox.
    await ka.caretAtEnd(0);
    await A.keyboard.type(', then tram');
    await edits.settled();
    server = startSyncServer(serverExe, { port, state });
    children.push(server.child);
    await server.info;
    // Each device connects again after its back-off, which grew while the
    // server was away (1, 2, 4, 8 s...): the edit is live once both are.
    const live = async (x) => (await invokeAt(x.address, 'sync_status', { account: x.account }))?.status?.live === true;
    await until('the devices did not connect again', async () => (await live(a)) && (await live(b)), 60000);
    await shows('Day one by train, then tram', 'after the server came back');
    await caretKept('after the server came back');
  });

  await step('live-after-restart', async () => {
    await ka.caretAtEnd(0);
    await A.keyboard.type(' 28');
    await shows('Day one by train, then tram 28', 'live after the restart');
    await caretKept('after the restart');
  });

  await step('selection-in-edited-text', async () => {
    // B selects "train"; A writes before it: the selection still holds "train".
    const text = 'Day one by train, then tram 28';
    await kb.field(0).click();
    await B.keyboard.press('Home');
    for (let i = 0; i < 11; i++) await B.keyboard.press('ArrowRight');
    for (let i = 0; i < 5; i++) await B.keyboard.press('Shift+ArrowRight');
    const before = await caretOf(B);
    if (!before || before.title || before.anchor !== 11 || before.focus !== 16) throw new Error(`B's selection is ${JSON.stringify(before)}`);
    await ka.field(0).click();
    await A.keyboard.press('Home');
    await A.keyboard.type('Sunny. ');
    await shows('Sunny. ' + text, 'an edit before the selection');
    const after = await caretOf(B);
    if (!after || after.title || after.anchor !== 18 || after.focus !== 23) throw new Error(`B's selection moved to ${JSON.stringify(after)}, wanted 18 to 23 ("train")`);
    await shot(B, 'selection-kept');
  });

  await step('caret-while-typing-before', async () => {
    // B's caret rests after "train"; A types before it, key after key. Each
    // change is applied in place on B's open page, which is not read again,
    // and the caret stays after "train".
    const text = 'Sunny. Day one by train, then tram 28';
    await kb.field(0).click();
    await B.keyboard.press('Home');
    for (let i = 0; i < 23; i++) await B.keyboard.press('ArrowRight');
    const before = await caretOf(B);
    if (!before || before.title || before.anchor !== 23 || before.focus !== 23) throw new Error(`B's caret is ${JSON.stringify(before)}`);
    const asked = { changes: 0, reads: 0 };
    const count = (r) => {
      if (r.url().includes('/invoke/page_changes')) asked.changes++;
      else if (r.url().includes('/invoke/page_get')) asked.reads++;
    };
    B.on('request', count);
    try {
      await ka.field(0).click();
      await A.keyboard.press('Home');
      await A.keyboard.type('Hot. ', { delay: 250 });
      await shows('Hot. ' + text, 'typing before the caret');
    } finally {
      B.off('request', count);
    }
    const after = await caretOf(B);
    if (!after || after.title || after.anchor !== 28 || after.focus !== 28) throw new Error(`B's caret moved to ${JSON.stringify(after)}, wanted after "train" (28)`);
    if (!asked.changes || asked.reads) throw new Error(`B asked what changed ${asked.changes} times and read the page ${asked.reads} times`);
    await shot(B, 'caret-kept');
  });

  const openSyncTab = async () => {
    await B.keyboard.press('Escape');
    await B.keyboard.press('Control+,');
    await B.locator('.set-nav [data-tab="sync"]').click();
  };
  const syncNow = () => B.locator('.set-body button', { hasText: /^Sync now$/ }).click();

  await step('offline-sync-now', async () => {
    await stopServer();
    await openSyncTab();
    await syncNow();
    // The pass that "Sync now" asked for says that the server cannot be reached.
    const said = 'The server cannot be reached.';
    await B.locator('.toast', { hasText: said }).waitFor({ timeout: 15000 });
    await B.locator('[data-sync-cause="offline"]', { hasText: said }).waitFor();
    await B.locator('.sb-account', { hasText: 'Offline' }).waitFor();
    // The last sync shows when it happened, not "Just now".
    const last = await B.locator('[data-last-sync]').innerText();
    if (/just now/i.test(last) || !/\d{1,2}:\d{2}/.test(last)) throw new Error(`the last sync reads "${last}"`);
    await shot(B, 'settings-offline');
  });

  await step('certificate-changed', async () => {
    // A server on the same address with another certificate: nothing is sent,
    // and the footer and Settings say why and what to do.
    server = startSyncServer(serverExe, { port });
    children.push(server.child);
    await server.info;
    await syncNow();
    await B.locator('[data-sync-cause="certificate_mismatch"]', { hasText: 'no longer matches the one this PC pinned' }).waitFor({ timeout: 30000 });
    await B.locator('.sb-account', { hasText: 'the server’s certificate changed' }).waitFor();
    if (await B.locator('.set-body', { hasText: 'That didn’t work' }).count()) throw new Error('Settings says "That didn’t work"');
    await shot(B, 'settings-certificate');
  });

  checkPageErrors({ b: bo });
});
