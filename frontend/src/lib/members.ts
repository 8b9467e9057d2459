// What the team dialogs read of a space and its people: members and join
// requests, invitations, one person's record and who a page is shared with.
import { ac } from './api';

export const spaceMembers = (space: string) => ac('members', { space });
export const spaceInvites = (space: string) => ac('invites', { space });
export const personOf = (user: string) => ac('person', { user });
export const pageShares = (page: string) => ac('page_shares', { page });
