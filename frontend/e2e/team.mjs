// End-to-end path of a team, in Chromium against two `plumwick --serve`
// processes and the sync test server, each with an account on the server:
// the first creates a teamspace in the team dialog and makes an invitation
// link and code in the members dialog; the second finds the invitation by
// its link and joins; the first changes the second's role, compares the
// safety number with the one the second's side computes and marks it
// verified, copies a page invitation from the share dialog of a team page,
// removes the second and then invites him to the page by his user name.
// Then the back end answers slowly (one teamspace for a double click) and
// stops in the middle of the members dialog. Each dialog is kept in both
// themes (team/NAME-light.png, NAME-dark.png).
// Usage: node e2e/team.mjs PLUMWICK_EXE ARTIFACT_DIR
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  checkPageErrors, dialogOf, holdCalls, invokeAt, launchBrowser, openMembers, openWindow, runSteps, serve, startSyncServer, syncRun,
} from './harness.mjs';

const { exe, serverExe, dirs, children, pages, step, steps, timer, shot } = syncRun('team');

const startServer = () => startSyncServer(serverExe);

let browser;

// One application process with an account on the server, named `name`, in the window.
async function app(bootstrap, name) {
  const data = mkdtempSync(join(tmpdir(), 'plumwick-e2e-'));
  dirs.push(data);
  const { child, url } = serve(exe, data);
  children.push(child);
  const address = await url;
  const account = (await invokeAt(address, 'accounts_view'))[0].id;
  await invokeAt(address, 'create_account', { account, text: bootstrap, name: `${name}'s PC` });
  await invokeAt(address, 'set_user_name', { account, name });
  await invokeAt(address, 'set_settings', { patch: { welcomeDone: true } });
  const user = (await invokeAt(address, 'accounts_view'))[0].user;
  const { page, errors } = await openWindow(browser, address);
  const call = (cmd, args = {}) => invokeAt(address, cmd, { account, ...args });
  return { page, errors, account, user, child, call };
}

const dialog = dialogOf;

await runSteps({ timer, steps, children, dirs }, () => browser, async () => {
  const server = startServer();
  children.push(server.child);
  const { bootstrap } = await server.info;
  browser = await launchBrowser();
  const a = await app(bootstrap, 'Ana');
  const b = await app(bootstrap, 'Bruno');
  pages.a = a.page;
  pages.b = b.page;
  const A = a.page;
  const B = b.page;
  let link = '';

  await step('create-team', async () => {
    await A.locator('.sidebar .sb-link', { hasText: 'New or join a team' }).click();
    const field = dialog(A).locator('input').first();
    if (!(await field.evaluate((el) => el === document.activeElement))) throw new Error('the name field has no focus');
    await field.fill('Garden');
    await shot(A, 'team');
    await field.press('Enter');
    await A.locator('.toast', { hasText: 'Teamspace created' }).waitFor({ timeout: 60000 });
    await A.locator('.sidebar .tree-row', { hasText: 'Garden' }).waitFor();
  });

  await step('invite-link', async () => {
    await openMembers(A, 'Garden');
    await shot(A, 'members');
    await dialog(A).locator('[role=tab]', { hasText: 'Invitations' }).click();
    if (await A.locator('[data-invite-text]').count()) throw new Error('a link shows before the click');
    await dialog(A).locator('.set-row button.primary', { hasText: 'Invite link and code' }).click();
    await A.locator('[data-invite-box] .qr svg').waitFor({ timeout: 60000 });
    link = (await A.locator('[data-invite-text]').innerText()).trim();
    if (!link) throw new Error('no link text');
    await A.locator('[data-invite-code]').waitFor();
    await A.locator('[data-invites] [data-state="valid"]').waitFor();
    await shot(A, 'members-invite');
    // The link is gone with the dialog.
    await A.keyboard.press('Escape');
    await openMembers(A, 'Garden');
    await dialog(A).locator('[role=tab]', { hasText: 'Invitations' }).click();
    if (await A.locator('[data-invite-box]').count()) throw new Error('the link shows again after the dialog closed');
    await A.keyboard.press('Escape');
  });

  await step('join', async () => {
    await B.locator('.sidebar .sb-link', { hasText: 'New or join a team' }).click();
    const field = dialog(B).locator('input').nth(1);
    await field.fill(link);
    await dialog(B).locator('button', { hasText: 'Find invitation' }).click();
    await B.locator('[data-preview]', { hasText: 'Ana invited you as Editor' }).waitFor({ timeout: 60000 });
    await shot(B, 'team-join');
    await dialog(B).locator('[data-preview] button', { hasText: 'Join' }).click();
    await B.locator('.toast', { hasText: 'You joined Garden' }).waitFor({ timeout: 60000 });
    await B.locator('.sidebar .tree-row', { hasText: 'Garden' }).waitFor();
  });

  await step('role', async () => {
    // The owner's side learns of the new member on its next pass.
    const deadline = Date.now() + 60000;
    for (;;) {
      await a.call('sync_now');
      await openMembers(A, 'Garden');
      if (await A.locator(`[data-member="${b.user}"]`).count()) break;
      if (Date.now() > deadline) throw new Error('the new member never shows');
      await A.waitForTimeout(1000);
    }
    const row = A.locator(`[data-member="${b.user}"]`);
    await row.locator('text=Editor').waitFor();
    if (await A.locator(`[data-member="${a.user}"] button[aria-haspopup]`).count()) throw new Error('a menu on the own row');
    await row.locator('button[aria-haspopup]').click();
    await A.locator('.menu .menu-item', { hasText: 'Reader' }).waitFor();
    await shot(A, 'member-menu');
    await A.locator('.menu .menu-item', { hasText: 'Reader' }).click();
    await A.locator('.toast', { hasText: 'Bruno is now Reader' }).waitFor({ timeout: 60000 });
    await row.locator('text=Reader').waitFor();
  });

  await step('safety', async () => {
    await A.locator(`[data-member="${b.user}"] button[aria-haspopup]`).click();
    await A.locator('.menu .menu-item', { hasText: 'Verify safety number' }).click();
    const number = A.locator('[data-safety-number]');
    await number.waitFor();
    const shown = (await number.innerText()).replace(/\D/g, '');
    const theirs = String(await b.call('team_op', { op: { op: 'safetyNumber', user: a.user } }) ?? '').replace(/\D/g, '');
    if (!shown || shown !== theirs) throw new Error(`safety numbers differ: ${shown} / ${theirs}`);
    await shot(A, 'safety');
    await dialog(A).locator('button', { hasText: 'Mark as verified' }).click();
    await A.locator('.toast', { hasText: 'Safety numbers match. Bruno is verified.' }).waitFor();
    await openMembers(A, 'Garden');
    await A.locator(`[data-member="${b.user}"] .verified`).waitFor();
  });

  await step('share', async () => {
    await A.keyboard.press('Escape');
    const space = (await a.call('spaces')).find((s) => s.name === 'Garden').id;
    await a.call('create_page', { parent: { t: 'space', id: space }, title: 'Seeds', after: null, icon: null, blocks: null });
    await A.locator('.sidebar .tree-row', { hasText: 'Garden' }).click();
    await A.locator('.sidebar .tree-row', { hasText: 'Seeds' }).click();
    await A.locator('.navbar button', { hasText: 'Share' }).click();
    const pop = A.locator('.share-pop');
    await pop.locator('.people .person').nth(1).waitFor();
    await shot(A, 'share');
    // A page invitation is made on the server and its link copied.
    await pop.locator('button', { hasText: 'Copy invite link' }).click();
    await A.locator('.toast', { hasText: 'Invite link copied' }).waitFor({ timeout: 60000 });
    const invites = await a.call('invites', { space });
    if (!invites.some((i) => i.pageId)) throw new Error('no page invitation on record');
    await A.keyboard.press('Escape');
  });

  await step('remove', async () => {
    await openMembers(A, 'Garden');
    await A.locator(`[data-member="${b.user}"] button[aria-haspopup]`).click();
    await A.locator('.menu .menu-item', { hasText: 'Remove from teamspace' }).click();
    await dialog(A).locator('button', { hasText: 'Remove and rotate keys' }).waitFor();
    await shot(A, 'remove-confirm');
    await dialog(A).locator('button', { hasText: 'Remove and rotate keys' }).click();
    await A.locator('.toast', { hasText: 'Bruno was removed. Keys rotated.' }).waitFor({ timeout: 60000 });
    await A.locator(`[data-member="${b.user}"]`).waitFor({ state: 'detached' });
    await A.keyboard.press('Escape');
  });

  await step('share-user', async () => {
    // Bruno, no longer a member, is invited to the page by his user name; the
    // invitation reaches his inbox on his next pass.
    await b.call('team_op', { op: { op: 'setUsername', name: 'bruno_e2e' } });
    await A.locator('.sidebar .tree-row', { hasText: 'Seeds' }).click();
    await A.locator('.navbar button', { hasText: 'Share' }).click();
    const pop = A.locator('.share-pop');
    await pop.locator('input').first().fill('@bruno_e2e');
    await pop.locator('[data-found]').waitFor({ timeout: 60000 });
    await shot(A, 'share-user');
    await pop.getByRole('button', { name: 'Invite', exact: true }).click();
    await A.locator('.toast', { hasText: '@bruno_e2e will get an invitation' }).waitFor({ timeout: 60000 });
    await A.keyboard.press('Escape');
    const deadline = Date.now() + 60000;
    for (;;) {
      await b.call('sync_now');
      const items = await b.call('inbox');
      if ((items ?? []).some((n) => n.payload?.t === 'invite' && n.payload?.doc)) break;
      if (Date.now() > deadline) throw new Error(`no page invitation in the inbox: ${JSON.stringify(items)}`);
      await B.waitForTimeout(1000);
    }
  });

  await step('slow-back-end', async () => {
    // The team operation waits until both clicks are in: a second click
    // while one runs starts nothing.
    const held = await holdCalls(A, '**/invoke/team_op');
    try {
      await A.locator('.sidebar button[aria-label="New or join a team"]').click();
      await dialog(A).locator('input').first().fill('Slow lane');
      const create = dialog(A).locator('button', { hasText: 'Create' });
      await create.click();
      await held.reached;
      if (!(await create.isDisabled())) throw new Error('Create stays on while it runs');
      await create.click({ force: true });
    } finally {
      await held.release();
    }
    await A.locator('.toast', { hasText: 'Teamspace created' }).waitFor({ timeout: 60000 });
    const made = (await a.call('spaces')).filter((s) => s.name === 'Slow lane').length;
    if (made !== 1) throw new Error(`${made} teamspaces made`);
  });

  await step('back-end-gone', async () => {
    await openMembers(A, 'Garden');
    await dialog(A).locator('[role=tab]', { hasText: 'Invitations' }).click();
    a.child.kill('SIGKILL');
    await new Promise((r) => a.child.once('exit', r));
    await dialog(A).locator('.set-row button.primary', { hasText: 'Invite link and code' }).click();
    await A.locator('.conn-bar').waitFor({ timeout: 30000 });
    if (await A.locator('[data-invite-box]').count()) throw new Error('an invitation box without a back end');
    await shot(A, 'members-back-end-gone');
    await A.keyboard.press('Escape');
    await dialog(A).waitFor({ state: 'detached' });
  });

  checkPageErrors({ a, b });
});
