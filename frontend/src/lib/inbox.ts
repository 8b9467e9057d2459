// The active account's inbox: its notices, marking them read (or removing
// them) and taking an invitation that came as one.
import { ac } from './api';

export const inboxNotices = () => ac('inbox');
export const markNoticesRead = (ids: string[], remove: boolean) => ac('inbox_read', { ids, remove });
export const acceptInvite = (link: unknown) => ac('team_op', { op: { op: 'acceptInvite', text: link } });
