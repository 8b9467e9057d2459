// Rules of the team, share, members and safety dialogs: roles and who may
// give them, the user-name look-up, short codes, invitation states, how a
// person is named, where the share popover goes, and the message of a
// failed team operation.
import { ac } from './api';
import { errCode, errText, fail } from './errors';
import { msg } from './i18n.svelte';

export const SPACE_ROLES = ['owner', 'admin', 'editor', 'commenter', 'reader'] as const;
export type SpaceRole = (typeof SPACE_ROLES)[number];
/** The roles an administrator can give another member (ownership is not handed over here). */
export const ASSIGNABLE_ROLES: SpaceRole[] = ['admin', 'editor', 'commenter', 'reader'];
export const PAGE_ROLES = ['edit', 'comment', 'read'] as const;
export type PageRole = (typeof PAGE_ROLES)[number];

/** A person card as the back end gives it. */
export interface Person { userId: string; name?: string; color?: string | null; trust?: 'trusted' | 'verified' | 'changed'; me?: boolean; username?: string | null }
export interface Member { user: string; role: string; joinedAt?: number; addedBy?: string | null; person?: Person | null }
export interface JoinRequest { user?: string; userId?: string; name?: string | null; at?: number; role?: string }
export interface InviteRow { id: string; spaceId?: string; pageId?: string | null; role: string; createdBy?: string; createdAt?: number; expiresAt: number; maxUses: number; uses: number; revokedAt?: number | null; label?: string | null; requests?: boolean }
export interface PageShare { user: string; role: string; addedBy?: string; addedAt?: number; inheritedFrom?: string | null; from?: string; person?: Person | null }
export interface InviteScreen { invite?: { id: string }; webText?: string | null; appText?: string | null }
export interface Lookup { username: string; person: { userId: string; name?: string }; alreadyMember?: boolean }
export interface Preview { invitedByName?: string; role?: string; title?: string; alreadyJoined?: boolean }

/** Runs one team operation of the current account. */
export async function teamOp<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await ac('team_op', { op: { op, ...args } })) as T;
}

/** Whether the user administers a space with this role; no role counts as reader. */
export function administers(role: string | null | undefined): boolean {
  return role === 'owner' || role === 'admin';
}

export const pageRoleLabel = (role: string) => msg('team_share_' + role);
/** A space role's name; a page invitation's role ("read", "comment", "edit") by its share label. */
export const roleLabel = (role: string) =>
  (PAGE_ROLES as readonly string[]).includes(role) ? pageRoleLabel(role) : msg('team_role_' + role);

/** The catalogue's message of a failed team operation: "team_err_" + code when there is one. */
export function teamErrText(e: unknown): string {
  const code = errCode(e);
  const key = 'team_err_' + code;
  if (code !== 'error' && msg(key) !== key) return msg(key);
  return errText(e);
}

/** Shows a failed team operation as an error toast, in the words of its code. */
export function teamFail(e: unknown, text = teamErrText(e)) {
  fail(e, text);
}

/** The user-name message of a failed user-name change: "h2_err_" + code when there is one. */
export function usernameErrText(e: unknown): string {
  const key = 'h2_err_' + errCode(e);
  return msg(key) !== key ? msg(key) : teamErrText(e);
}

/** The name looked up for a typed text: trimmed, one leading "@" dropped; null when it is not a user name worth asking for. */
export function lookupName(text: string): string | null {
  const name = text.trim().replace(/^@/, '');
  return name.length >= 3 && /^[a-z0-9._]+$/.test(name) ? name : null;
}

/** The user name to save from the field: trimmed, without a leading "@"; null to remove it. */
export function usernameToSave(text: string): string | null {
  const name = text.trim().replace(/^@/, '').trim();
  return name || null;
}

const SHORT_CODE = /^[A-Za-z0-9]{4}-?[A-Za-z0-9]{4}$/;
/** Whether a typed text is an invitation's short code rather than its link. */
export function isShortCode(text: string): boolean {
  return SHORT_CODE.test(text.trim());
}

export type InviteState = 'revoked' | 'expired' | 'valid';
export function inviteState(row: Pick<InviteRow, 'revokedAt' | 'expiresAt'>, now = Date.now()): InviteState {
  if (row.revokedAt) return 'revoked';
  if (row.expiresAt <= now) return 'expired';
  return 'valid';
}

/** Whether the space takes join requests: its request link is among the invitations and still valid. */
export function openToRequests(invites: InviteRow[], now = Date.now()): boolean {
  return invites.some((i) => i.requests && inviteState(i, now) === 'valid');
}

/** How a person is named in a list: the name, else "You", else "@" and the user name, else "…". */
export function personName(p: Person | null | undefined): string {
  if (p?.name?.trim()) return p.name;
  if (p?.me) return msg('team_you');
  if (p?.username) return '@' + p.username;
  return '…';
}

/** Who did something, in a sentence: the name, else "@" and the user name, else "Someone"; never a user id. */
export function sharerLabel(p: Person | null | undefined): string {
  if (p?.name?.trim()) return p.name.trim();
  if (p?.username) return '@' + p.username;
  return msg('n10_someone');
}

/** The second part of a found person's line: "@" and the user name beside a name, nothing when the name is that already. */
export function foundHandle(found: Lookup): string {
  return found.person.name?.trim() ? '@' + found.username : '';
}

/** Whether the role menu is offered on a member's row: to administrators, on others' rows, never on the owner's. */
export function canManage(myRole: string | null | undefined, member: Member, me: string | undefined): boolean {
  return administers(myRole) && member.role !== 'owner' && member.user !== me && !member.person?.me;
}

/** The choices of an invitation's lifetime (days) and number of uses, within what the back end accepts (30 days, 100 uses). */
export const EXPIRY_DAYS = [1, 7, 30];
export const USE_LIMITS = [1, 10, 100];

/** The text an invitation hands over: its web link, else its application link. */
export function inviteText(screen: InviteScreen | null | undefined): string {
  return screen?.webText || screen?.appText || '';
}

/** The share popover's right and top distances in px, from its anchor (the Share button) and the window's width. */
export function sharePlacement(anchor: { x: number; y: number; width: number; height: number } | null | undefined, winWidth: number) {
  if (!anchor) return { right: 24, top: 56 };
  return { right: Math.max(12, winWidth - (anchor.x + anchor.width)), top: anchor.y + anchor.height + 6 };
}

/** A space's members as ids and names, for mentions and people cells. */
export async function spacePeople(space: string): Promise<{ id: string; name: string }[]> {
  const r = await ac('members', { space });
  return (r?.members ?? []).filter((m) => m.user).map((m) => ({ id: m.user, name: m.person?.name || '' }));
}

/** A safety number in the groups it is read out in: its own blank-separated groups, else groups of five digits. */
export function safetyGroups(number: string): string[] {
  const parts = number.trim().split(/\s+/).filter(Boolean);
  if (parts.length > 1) return parts;
  return number.replace(/\D/g, '').match(/.{1,5}/g) ?? [];
}
