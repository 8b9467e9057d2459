// The team texts and states as the other side meets them, in Chromium against
// three `plumwick --serve` processes and the sync test server: Ana on two
// devices (the second paired once her team has its members) and Bruno. Ana's teamspace lists Bruno by name on her paired
// device too; her open members dialog follows an invitation used and revoked
// elsewhere, and offers either "Open to requests" or "Stop requests"; Bruno's
// inbox words Ana's invitation as one sentence with her name and the team's
// before they share a team, and a page she shares with him is toasted with
// her name, not her user id.
// The changed screens are kept in both themes (teamtexts/NAME-light.png,
// NAME-dark.png).
// Usage: node e2e/teamtexts.mjs PLUMWICK_EXE ARTIFACT_DIR
import {
  checkPageErrors, dialogOf, invokeAt, launchBrowser, openMembers, openWindow, runSteps, serveWelcomed, startSyncServer,
  syncRun,
} from './harness.mjs';

const { exe, serverExe, dirs, children, pages, step, steps, timer, shot } = syncRun('teamtexts');

let browser;
const DAY = 86400000;

// One application process and its account, with its commands.
async function app() {
  const { address, account } = await serveWelcomed(exe, dirs, children);
  const call = (cmd, args = {}) => invokeAt(address, cmd, { account, ...args });
  const op = (name, args = {}) => call('team_op', { op: { op: name, ...args } });
  return { address, account, call, op, user: async () => (await invokeAt(address, 'accounts_view'))[0].user };
}

async function open(who, address) {
  const w = await openWindow(browser, address);
  pages[who] = w.page;
  return w;
}

// Runs passes on `apps` until `done` holds, for at most a minute.
async function until(apps, done, what) {
  const deadline = Date.now() + 60000;
  for (;;) {
    for (const a of apps) await a.call('sync_now');
    const v = await done();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 1000));
  }
}

const dialog = dialogOf;

await runSteps({ timer, steps, children, dirs }, () => browser, async () => {
  const server = startSyncServer(serverExe);
  children.push(server.child);
  const { bootstrap } = await server.info;
  const a1 = await app();
  const a2 = await app();
  const b = await app();
  await a1.call('create_account', { text: bootstrap, name: 'Ana desk' });
  await a1.call('set_user_name', { name: 'Ana' });
  await b.call('create_account', { text: bootstrap, name: 'Bruno PC' });
  await b.call('set_user_name', { name: 'Bruno' });
  const bruno = await b.user();
  browser = await launchBrowser();
  const A1 = await open('a1', a1.address);
  let A2 = null;
  const B = await open('b', b.address);
  let garden = '';
  let invite = '';

  await step('inbox-invitation', async () => {
    const orchard = await a1.op('createSpace', { name: 'Orchard' });
    await a1.op('inviteUser', { space: orchard, user: bruno, role: 'editor' });
    await until([b], async () => ((await b.call('inbox')) ?? []).some((n) => n.payload?.t === 'invite'), 'the invitation in the inbox');
    await B.page.locator('.sidebar .sb-link', { hasText: 'Inbox' }).click();
    // Bruno shares no team with Ana yet: the notice itself names her.
    const line = B.page.locator('[data-view="inbox"] .notice-line').first();
    await line.locator('[data-line]', { hasText: 'Ana invited you to Orchard' }).waitFor();
    const text = (await line.innerText()).replace(/\s+/g, ' ');
    // Words never run together, and the team is not a page "Untitled".
    if (/\S(Unverified sender)/.test(text) || text.includes('Untitled')) throw new Error(`notice line: ${text}`);
    await shot(B.page, 'inbox');
  });

  await step('invitation-used-elsewhere', async () => {
    garden = await a1.op('createSpace', { name: 'Garden' });
    const screen = await a1.op('createInvite', { space: garden, role: 'editor', maxUses: 10, ttl: 7 * DAY });
    invite = screen.invite.id;
    await A1.page.locator('.sidebar .tree-row', { hasText: 'Garden' }).waitFor();
    await openMembers(A1.page, 'Garden');
    await dialog(A1.page).locator('[role=tab]', { hasText: 'Invitations' }).click();
    const row = A1.page.locator(`[data-invite="${invite}"]`);
    await row.locator('text=0 of 10 used').waitFor();
    // Bruno takes the invitation; the open dialog counts the use.
    await b.op('acceptInvite', { text: screen.appText ?? screen.webText });
    await until([a1], async () => (await row.locator('text=1 of 10 used').count()) > 0, 'the open dialog counts the use');
  });

  await step('requests-state', async () => {
    const buttons = dialog(A1.page).locator('[data-requests]');
    if ((await buttons.count()) !== 1 || (await buttons.innerText()).trim() !== 'Open to requests')
      throw new Error(`request buttons: ${await buttons.allInnerTexts()}`);
    await buttons.click();
    await A1.page.locator('.toast', { hasText: 'People with the link can now ask to join' }).waitFor({ timeout: 60000 });
    await dialog(A1.page).locator('[data-requests="open"]', { hasText: 'Stop requests' }).waitFor();
    if ((await buttons.count()) !== 1) throw new Error('both request buttons show');
    await shot(A1.page, 'members-requests-open');
    await buttons.click();
    await dialog(A1.page).locator('[data-requests="closed"]', { hasText: 'Open to requests' }).waitFor({ timeout: 60000 });
  });

  await step('pair-later', async () => {
    // The second device comes after the team has its members.
    const { text: pairing } = await a1.call('pairing_payload');
    await a2.call('pair', { text: pairing, phrase: null, name: 'Ana laptop' });
    A2 = await open('a2', a2.address);
  });

  await step('invitation-revoked-elsewhere', async () => {
    // The paired device revokes it; the first device's open dialog follows.
    await until([a2], async () => (await a2.call('invites', { space: garden }) ?? []).some((i) => i.id === invite), 'the paired device knows the invitation');
    await a2.op('revokeInvite', { space: garden, invite });
    const row = A1.page.locator(`[data-invite="${invite}"]`);
    await until([a1], async () => (await row.getAttribute('data-state')) === 'revoked', 'the open dialog shows the revocation');
    await shot(A1.page, 'members-revoked');
    await A1.page.keyboard.press('Escape');
  });

  await step('names-on-the-paired-device', async () => {
    const named = async (app) => ((await app.call('members', { space: garden }))?.members ?? []).find((m) => m.user === bruno)?.person?.name;
    await until([a1], async () => (await named(a1)) === 'Bruno', 'Bruno named on the first device');
    await until([a2], async () => (await named(a2)) === 'Bruno', 'Bruno named on the paired device');
    await openMembers(A2.page, 'Garden');
    await A2.page.locator(`[data-member="${bruno}"]`, { hasText: 'Bruno' }).waitFor();
    await shot(A2.page, 'members-paired');
    await A2.page.keyboard.press('Escape');
  });

  await step('share-toast', async () => {
    const spaces = await a1.call('spaces');
    const orchard = spaces.find((s) => s.name === 'Orchard').id;
    const seeds = await a1.call('create_page', { parent: { t: 'space', id: orchard }, title: 'Seeds', after: null, icon: null, blocks: null });
    await a1.call('sync_now');
    await until([a1], async () => {
      try { await a1.op('sharePage', { page: seeds, user: bruno, role: 'read' }); return true; } catch { return false; }
    }, 'the page shared');
    const toast = B.page.locator('.toast', { hasText: 'shared a page with you' });
    await until([b], async () => (await toast.count()) > 0, 'the share toast');
    const words = (await toast.first().innerText()).trim();
    if (!words.startsWith('Ana shared a page with you')) throw new Error(`toast: ${words}`);
    await shot(B.page, 'share-toast');
  });

  checkPageErrors({ A1, A2, B });
});
