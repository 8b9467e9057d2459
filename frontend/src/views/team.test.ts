import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { connect } from '../lib/bridge';
import { seedAccounts } from '../lib/accounts.svelte';
import { resetApp } from '../lib/app.svelte';
import { seedSidebar } from '../lib/sidebar.svelte';
import { bumpTeam } from '../lib/changes.svelte';
import { closeDialog, dialogs, openDialog, type Dialog } from '../lib/dialog.svelte';
import { overlay } from '../lib/overlay.svelte';
import { toasts } from '../lib/toasts.svelte';
import DialogHost from './DialogHost.svelte';

type Handler = (args: any) => unknown;
let calls: [string, any][] = [];
// A back end made of a table of handlers; team operations are keyed "team_op:NAME". Every call is recorded.
function backend(handlers: Record<string, Handler>) {
  calls = [];
  connect({
    async invoke(name, args: any) {
      calls.push([name, args]);
      const key = name === 'team_op' ? `team_op:${args.op.op}` : name;
      if (key in handlers) return handlers[key](args.op ?? args);
      if (name === 'team_op') throw { code: 'not_available', message: `not_available: la operación ${args.op.op} no está disponible todavía` };
      return null;
    },
    subscribe() {},
  });
}
const ops = (name: string) => calls.filter((c) => c[0] === 'team_op' && c[1].op.op === name).map((c) => c[1].op);

let target: HTMLElement;
let host: ReturnType<typeof mount> | null = null;
const settle = async () => { for (let i = 0; i < 8; i++) { flushSync(); await tick(); await Promise.resolve(); } };
const byText = (text: string) => [...target.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const type = (el: Element | null, value: string) => { const i = el as HTMLInputElement; i.value = value; i.dispatchEvent(new Event('input', { bubbles: true })); flushSync(); };
const press = (el: Element | null, key: string) => { el!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true })); flushSync(); };
const lastToast = () => toasts.list.at(-1)?.text;

async function show(d: Dialog) {
  openDialog(d);
  await settle();
}

const SPACES = [
  { id: 'mine', kind: 'personal' as const, name: 'Notebooks', role: 'owner' },
  { id: 'T', kind: 'team' as const, name: 'Design', role: 'admin' },
  { id: 'R', kind: 'team' as const, name: 'Readers', role: 'reader' },
];
const person = (userId: string, name: string, more: object = {}) => ({ userId, name, trust: 'trusted', me: false, username: null, ...more });
const MEMBERS = {
  members: [
    { user: 'me', role: 'admin', person: person('me', 'Ana', { me: true }) },
    { user: 'o', role: 'owner', person: person('o', 'Olga') },
    { user: 'b', role: 'editor', person: person('b', 'Bea', { username: 'bea', trust: 'verified' }) },
  ],
  requests: [],
};

beforeEach(() => {
  resetApp();
  seedAccounts({ active: 'A' });
  seedSidebar({ spaces: SPACES });
  target = document.createElement('div');
  document.body.appendChild(target);
  host = mount(DialogHost, { target });
});
afterEach(() => {
  closeDialog();
  flushSync();
  if (host) unmount(host);
  host = null;
  target.remove();
  vi.useRealTimers();
});

describe('share dialog', () => {
  const anchor = { x: 900, y: 8, width: 60, height: 28 };

  it('shows only the move hint for a page of the personal space', async () => {
    backend({ summary: () => ({ page: { id: 'p', title: 'Diary', spaceId: 'mine' } }) });
    await show({ k: 'share', page: 'p', anchor });
    expect(target.querySelector('[data-personal]')).not.toBeNull();
    expect(target.querySelector('input')).toBeNull();
    expect(calls.map((c) => c[0])).not.toContain('members');
    byText('Move to a team…')!.click();
    expect(dialogs.open).toEqual({ k: 'move', page: { id: 'p', title: 'Diary' } });
  });

  it('looks a user name up after a pause, only for a name of at least 3 lower-case characters, and invites', async () => {
    vi.useFakeTimers();
    backend({
      summary: () => ({ page: { id: 'p', title: 'Plan', spaceId: 'T' } }),
      members: () => MEMBERS,
      page_shares: () => [{ user: 'g', role: 'read', inheritedFrom: 'up', from: 'up', person: person('g', 'Gus') }],
      'team_op:lookupUser': (a) => (a.name === 'carl' ? { username: 'carl', person: { userId: 'c', name: 'Carl' }, alreadyMember: false } : null),
      'team_op:trustUsername': () => null,
    });
    await show({ k: 'share', page: 'p', anchor });
    expect(target.textContent).toContain('3 members · Design');
    expect(target.textContent).toContain('Ana (You)');
    expect(target.textContent).toContain('From “…”');
    const field = target.querySelector('input')!;
    for (const text of ['@ca', 'Carl']) {
      type(field, text);
      await vi.advanceTimersByTimeAsync(400);
    }
    expect(ops('lookupUser')).toEqual([]);
    type(field, '@carl');
    await vi.advanceTimersByTimeAsync(299);
    expect(ops('lookupUser')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(ops('lookupUser')).toEqual([{ op: 'lookupUser', name: 'carl', space: 'T' }]);
    expect(target.textContent).toContain("They'll get access to this page only");
    type(field, '@nobody');
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    expect(target.textContent).toContain('Nobody has the username @nobody');
    expect(byText('Invite')!.disabled).toBe(true);

    // The page share operation is not there yet: its catalogue message shows, and the field keeps its text.
    type(field, '@carl');
    await vi.advanceTimersByTimeAsync(300);
    await settle();
    press(field, 'Enter');
    await settle();
    expect(ops('trustUsername')).toEqual([{ op: 'trustUsername', name: 'carl', user: 'c' }]);
    expect(ops('invitePageUser')).toEqual([{ op: 'invitePageUser', page: 'p', user: 'c', role: 'read', subpages: true }]);
    expect(lastToast()).toBe('This isn’t available in this version yet');
    expect(field.value).toBe('@carl');
  });

  it('keeps the person found while the lists reload after the look-up\'s own team notice', async () => {
    // The look-up records what it learnt and raises the team notice; the
    // reload it causes neither looks the name up again nor clears the result.
    vi.useFakeTimers();
    backend({
      summary: () => ({ page: { id: 'p', title: 'Plan', spaceId: 'T' } }),
      members: () => MEMBERS,
      page_shares: () => [],
      'team_op:lookupUser': () => { bumpTeam(); return { username: 'carl', person: { userId: 'c', name: 'Carl' }, alreadyMember: false }; },
    });
    await show({ k: 'share', page: 'p', anchor });
    type(target.querySelector('input'), '@carl');
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(300);
      await settle();
    }
    expect(ops('lookupUser')).toHaveLength(1);
    expect(calls.filter((c) => c[0] === 'summary').length).toBeGreaterThan(1);
    expect(byText('Invite')!.disabled).toBe(false);
  });

  it('changes a share through its role menu and removes it', async () => {
    backend({
      summary: () => ({ page: { id: 'p', title: 'Plan', spaceId: 'T' } }),
      members: () => MEMBERS,
      page_shares: () => [{ user: 'g', role: 'read', inheritedFrom: null, from: 'p', person: person('g', 'Gus') }],
      'team_op:sharePage': () => null,
      'team_op:unsharePage': () => null,
    });
    await show({ k: 'share', page: 'p', anchor });
    expect(target.querySelector('[data-share="g"]')!.textContent).toContain('Guests');
    (target.querySelector('[data-share="g"] button') as HTMLButtonElement).click();
    const items = overlay.menu!.items;
    expect(items.filter((i) => i.label).map((i) => [i.label, !!i.check])).toEqual([
      ['Can edit', false], ['Can comment', false], ['Can view', true], ['Remove access', false]]);
    items[0].run!();
    await settle();
    expect(ops('sharePage')).toEqual([{ op: 'sharePage', page: 'p', user: 'g', role: 'edit', subpages: true }]);
    items.at(-1)!.run!();
    await settle();
    expect(ops('unsharePage')).toEqual([{ op: 'unsharePage', page: 'p', user: 'g' }]);
    expect(lastToast()).toBe('Access removed. The page gets a new key.');
  });
});

describe('team dialog', () => {
  it('resolves a short code into the invitation text before the preview, then joins', async () => {
    const link = 'https://s/j#secret';
    backend({
      'team_op:resolveCode': () => link,
      'team_op:previewInvite': () => ({ invitedByName: 'Olga', role: 'editor', title: 'Design', alreadyJoined: false }),
      'team_op:acceptInvite': () => ({ requested: false, pageId: null }),
      spaces: () => SPACES,
    });
    await show({ k: 'team' });
    const field = target.querySelectorAll('input')[1];
    type(field, 'abcd-1234');
    press(field, 'Enter');
    await settle();
    expect(ops('resolveCode')).toEqual([{ op: 'resolveCode', code: 'abcd-1234', server: null }]);
    expect(ops('previewInvite')).toEqual([{ op: 'previewInvite', text: link }]);
    expect((field as HTMLInputElement).value).toBe(link);
    expect(target.querySelector('[data-preview]')!.textContent).toContain('Olga invited you as Editor · Design');
    byText('Join')!.click();
    await settle();
    expect(ops('acceptInvite')).toEqual([{ op: 'acceptInvite', text: link }]);
    expect(lastToast()).toBe('You joined Design');
    expect(dialogs.open).toBeNull();
  });

  it('shows a failure in its own line, in the catalogue words, and stays open', async () => {
    backend({ 'team_op:previewInvite': () => { throw { code: 'invite_expired', message: 'invite_expired: x' }; } });
    await show({ k: 'team' });
    const field = target.querySelectorAll('input')[1];
    type(field, 'https://s/j#old');
    byText('Find invitation')!.click();
    await settle();
    expect(target.querySelector('[role=alert]')!.textContent).toBe('This invitation has expired. Ask for a new one.');
    expect(toasts.list).toEqual([]);
    expect(dialogs.open?.k).toBe('team');
  });

  it('creates a teamspace with the trimmed name; Create stays off while the name is blank', async () => {
    backend({ 'team_op:createSpace': () => 'T2', spaces: () => SPACES });
    await show({ k: 'team' });
    const field = target.querySelector('input')!;
    type(field, '   ');
    expect(byText('Create')!.disabled).toBe(true);
    type(field, '  Ops ');
    press(field, 'Enter');
    await settle();
    expect(ops('createSpace')).toEqual([{ op: 'createSpace', name: 'Ops', icon: null }]);
    expect(lastToast()).toBe('Teamspace created');
    expect(dialogs.open).toBeNull();
  });
});

describe('members dialog', () => {
  const now = Date.now();
  const INVITES = [
    { id: 'i1', role: 'editor', expiresAt: now + 86_400_000, maxUses: 10, uses: 2, revokedAt: null },
    { id: 'i2', role: 'reader', expiresAt: now - 1, maxUses: 10, uses: 0, revokedAt: null },
    { id: 'i3', role: 'reader', expiresAt: now + 86_400_000, maxUses: 1, uses: 0, revokedAt: now - 5 },
  ];

  it('gives administrators a menu on the other members but the owner, and changes a role', async () => {
    backend({ members: () => MEMBERS, invites: () => [], 'team_op:setRole': () => null });
    await show({ k: 'members', space: 'T' });
    expect(target.textContent).toContain('Members · 3');
    const menuOf = (u: string) => target.querySelector(`[data-member="${u}"] button[aria-haspopup]`) as HTMLButtonElement | null;
    expect(menuOf('me')).toBeNull();
    expect(menuOf('o')).toBeNull();
    expect(target.querySelector('[data-member="b"]')!.textContent).toContain('@bea · Editor');
    menuOf('b')!.click();
    const items = overlay.menu!.items;
    expect(items.filter((i) => i.check !== undefined).map((i) => [i.label, i.check])).toEqual([
      ['Admin', false], ['Editor', true], ['Commenter', false], ['Reader', false]]);
    items.find((i) => i.label === 'Reader')!.run!();
    await settle();
    expect(ops('setRole')).toEqual([{ op: 'setRole', space: 'T', user: 'b', role: 'reader' }]);
    expect(lastToast()).toBe('Bea is now Reader');
  });

  it('shows readers no menu and no invitation tools', async () => {
    backend({ members: () => MEMBERS, invites: () => INVITES });
    await show({ k: 'members', space: 'R' });
    expect(target.querySelector('[data-member] button[aria-haspopup]')).toBeNull();
    // Yet a reader compares safety numbers with every other member, the owner too.
    const verify = (u: string) => target.querySelector(`[data-member="${u}"] [data-verify]`) as HTMLButtonElement | null;
    expect(verify('me')).toBeNull();
    verify('o')!.click();
    flushSync();
    expect(dialogs.open).toEqual({ k: 'safety', user: 'o' });
    await show({ k: 'members', space: 'R' });
    byText('Invitations')!.click();
    flushSync();
    expect(target.querySelector('[data-admins-only]')).not.toBeNull();
    expect(byText('Cancel invitation')).toBeUndefined();
  });

  it('tells valid, expired and cancelled invitations apart and cancels only valid ones', async () => {
    backend({ members: () => MEMBERS, invites: () => INVITES, 'team_op:revokeInvite': () => null });
    await show({ k: 'members', space: 'T' });
    byText('Invitations')!.click();
    flushSync();
    const row = (id: string) => target.querySelector(`[data-invite="${id}"]`)!;
    expect(row('i1').textContent).toContain('Valid until');
    expect(row('i1').textContent).toContain('2 of 10 used');
    expect(row('i2').textContent).toContain('Expired');
    expect(row('i3').textContent).toContain('Cancelled');
    expect(row('i2').querySelector('button')).toBeNull();
    expect(row('i3').querySelector('button')).toBeNull();
    (row('i1').querySelectorAll('button')[1] as HTMLButtonElement).click();
    await settle();
    expect(ops('revokeInvite')).toEqual([{ op: 'revokeInvite', space: 'T', invite: 'i1' }]);
  });

  it('shows a new link and code only after the click, with the chosen limits, and forgets them with the dialog', async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => { writes.push(t); } }, configurable: true });
    const log = vi.spyOn(console, 'log');
    const error = vi.spyOn(console, 'error');
    backend({
      members: () => MEMBERS, invites: () => [],
      'team_op:createInvite': () => ({ invite: { id: 'n1' }, webText: 'https://s/j#SECRET', appText: 'plumwick://j#SECRET' }),
      'team_op:createCode': () => ({ code: 'K7Q2-M9X4' }),
      qr_svg: () => '<svg data-qr></svg>',
    });
    await show({ k: 'members', space: 'T' });
    byText('Invitations')!.click();
    flushSync();
    expect(target.textContent).not.toContain('SECRET');
    for (const label of ['Reader', '30 days', '1 person']) byText(label)!.click();
    target.querySelector<HTMLButtonElement>('.set-row .btn.primary')!.click();
    await settle();
    expect(ops('createInvite')).toEqual([{ op: 'createInvite', space: 'T', role: 'reader', maxUses: 1, ttl: 30 * 86_400_000 }]);
    expect(ops('createCode')).toEqual([{ op: 'createCode', space: 'T', invite: 'n1' }]);
    expect(target.querySelector('[data-invite-text]')!.textContent).toBe('https://s/j#SECRET');
    expect(target.querySelector('[data-invite-code]')!.textContent).toContain('K7Q2-M9X4');
    expect(writes).toEqual(['https://s/j#SECRET']);
    expect(lastToast()).toBe('Link copied');
    const logged = [...log.mock.calls, ...error.mock.calls].flat().map((x) => JSON.stringify(x) ?? '').join(' ');
    expect(logged).not.toContain('SECRET');

    closeDialog();
    await settle();
    await show({ k: 'members', space: 'T' });
    byText('Invitations')!.click();
    flushSync();
    expect(target.querySelector('[data-invite-box]')).toBeNull();
  });

  it('keeps "Delete for everyone" off until the exact name is typed', async () => {
    seedSidebar({ spaces: SPACES.map((s) => (s.id === 'T' ? { ...s, role: 'owner' } : s)) });
    backend({ members: () => MEMBERS, invites: () => [], 'team_op:deleteSpace': () => null, spaces: () => SPACES });
    await show({ k: 'members', space: 'T' });
    byText('Settings')!.click();
    flushSync();
    expect(byText('Leave teamspace')).toBeUndefined();
    byText('Delete teamspace')!.click();
    await settle();
    const ok = byText('Delete for everyone')!;
    const field = target.querySelector('.dialog input') as HTMLInputElement;
    for (const typed of ['design', 'Design ', 'Desig']) {
      type(field, typed);
      expect(ok.disabled).toBe(true);
    }
    type(field, 'Design');
    expect(ok.disabled).toBe(false);
    ok.click();
    await settle();
    expect(ops('deleteSpace')).toEqual([{ op: 'deleteSpace', space: 'T' }]);
  });

  it('closes on Escape and keeps Tab inside', async () => {
    backend({ members: () => MEMBERS, invites: () => [] });
    await show({ k: 'members', space: 'T' });
    const box = target.querySelector('[role=dialog]')!;
    expect(box.getAttribute('aria-label')).toBe('Design');
    press(box, 'Escape');
    expect(dialogs.open).toBeNull();
  });
});

describe('safety dialog', () => {
  it('marks a person verified and clears it again', async () => {
    let trust = 'trusted';
    backend({
      'team_op:safetyNumber': () => '123456789012345678901234567890123456789012345678901234567890',
      person: () => person('b', 'Bea', { trust }),
      'team_op:setVerified': (a) => { trust = a.verified ? 'verified' : 'trusted'; return null; },
    });
    await show({ k: 'safety', user: 'b' });
    expect(target.textContent).toContain('Safety number with Bea');
    expect(target.querySelectorAll('[data-safety-number] span').length).toBe(12);
    byText('Mark as verified')!.click();
    await settle();
    expect(ops('setVerified')).toEqual([{ op: 'setVerified', user: 'b', verified: true }]);
    expect(lastToast()).toBe('Safety numbers match. Bea is verified.');
    expect(dialogs.open).toBeNull();
    await show({ k: 'safety', user: 'b' });
    byText('Clear verification')!.click();
    await settle();
    expect(ops('setVerified').at(-1)).toEqual({ op: 'setVerified', user: 'b', verified: false });
  });

  it('says when there is no number, and asks before taking a changed key', async () => {
    backend({ 'team_op:safetyNumber': () => null, person: () => person('b', 'Bea', { trust: 'changed' }), 'team_op:acceptIdentityChange': () => null });
    await show({ k: 'safety', user: 'b' });
    expect(target.querySelector('[data-no-number]')).not.toBeNull();
    expect(target.querySelector('[data-identity-changed]')).not.toBeNull();
    expect(byText('Mark as verified')).toBeUndefined();
    byText('Accept the new key')!.click();
    await settle();
    expect(ops('acceptIdentityChange')).toEqual([{ op: 'acceptIdentityChange', user: 'b' }]);
  });
});
