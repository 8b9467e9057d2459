import { describe, expect, it } from 'vitest';
import {
  canManage, inviteState, isShortCode, lookupName, openToRequests, roleLabel, safetyGroups, sharePlacement, teamErrText, usernameErrText, usernameToSave,
} from './team';

describe('team rules', () => {
  it.each([
    ['@an', null], ['an', null], ['@ana', 'ana'], ['  @ana.b_1 ', 'ana.b_1'], ['Ana', null], ['ana b', null], ['@@ana', null], ['ana@x.org', null],
  ])('looks up %j as %j', (text, name) => {
    expect(lookupName(text)).toBe(name);
  });

  it.each([
    ['ABCD-1234', true], ['abcd1234', true], [' k7q2-m9x4 ', true], ['ABC-12345', false], ['ABCD--1234', false],
    ['https://s/j#ABCD-1234', false], ['ABCD-123', false],
  ])('tells a short code from a link: %j', (text, code) => {
    expect(isShortCode(text)).toBe(code);
  });

  it.each([
    ['reader', 'Reader'], ['admin', 'Admin'], ['read', 'Can view'], ['edit', 'Can edit'], ['comment', 'Can comment'],
  ])('names the role %j of a space or of a page invitation as %j', (role, label) => {
    expect(roleLabel(role)).toBe(label);
  });

  it('reads an invitation as cancelled before expired, and expired from its time', () => {
    const now = 1_000;
    expect(inviteState({ revokedAt: 5, expiresAt: 500 }, now)).toBe('revoked');
    expect(inviteState({ revokedAt: null, expiresAt: 1_000 }, now)).toBe('expired');
    expect(inviteState({ revokedAt: null, expiresAt: 1_001 }, now)).toBe('valid');
  });

  it('takes a space as open to requests while its request link is valid', () => {
    const row = (over: object) => ({ id: 'i', role: 'reader', expiresAt: 2_000, maxUses: 50, uses: 0, revokedAt: null, ...over });
    const cases: [object[], boolean][] = [
      [[], false],
      [[row({})], false],
      [[row({ requests: true })], true],
      [[row({}), row({ id: 'r', requests: true, revokedAt: 7 })], false],
      [[row({ requests: true, expiresAt: 1_000 })], false],
    ];
    for (const [list, open] of cases) expect(openToRequests(list as never, 1_000)).toBe(open);
  });

  it('offers the member menu to administrators only, never on their own row or the owner', () => {
    const other = { user: 'u2', role: 'editor', person: { userId: 'u2' } };
    expect(canManage('owner', other, 'u1')).toBe(true);
    expect(canManage('admin', other, 'u1')).toBe(true);
    expect(canManage('editor', other, 'u1')).toBe(false);
    expect(canManage(undefined, other, 'u1')).toBe(false);
    expect(canManage('admin', { ...other, person: { userId: 'u2', me: true } }, undefined)).toBe(false);
    expect(canManage('admin', { ...other, role: 'owner' }, 'u1')).toBe(false);
  });

  it('places the share popover under its anchor and inside the window', () => {
    expect(sharePlacement({ x: 900, y: 8, width: 60, height: 28 }, 1000)).toEqual({ right: 40, top: 42 });
    expect(sharePlacement({ x: 980, y: 8, width: 20, height: 28 }, 1000)).toEqual({ right: 12, top: 42 });
    expect(sharePlacement(null, 1000)).toEqual({ right: 24, top: 56 });
  });

  it('says a failed operation in the catalogue words of its code', () => {
    expect(teamErrText({ code: 'role_forbidden', message: 'role_forbidden: role_forbidden' })).toBe("Your role doesn't allow that.");
    expect(teamErrText({ code: 'not_available', message: 'not_available: la operación x' })).toBe('This isn’t available in this version yet');
    // A code without a team message falls back to the general one.
    expect(teamErrText({ code: 'conflict', message: 'x' })).toBe(teamErrText({ code: 'conflict' }));
    expect(usernameErrText({ code: 'username_taken', message: 'x' })).toBe('That username is taken. Choose another one.');
    expect(usernameErrText({ code: 'offline', message: 'x' })).toBe(teamErrText({ code: 'offline', message: 'x' }));
  });

  it('saves a user name without its "@", and nothing as a removal', () => {
    expect(usernameToSave(' @ana ')).toBe('ana');
    expect(usernameToSave(' @ ')).toBeNull();
    expect(usernameToSave('')).toBeNull();
  });

  it('reads a safety number out in groups of five', () => {
    expect(safetyGroups('123456789012')).toEqual(['12345', '67890', '12']);
    expect(safetyGroups('12345 67890')).toEqual(['12345', '67890']);
  });
});
