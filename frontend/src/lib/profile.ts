// How the active account shows itself to others: its user name and contacts
// in the directory, and its photo (a preview of a picked file, setting it
// with a crop, removing it).
import { ac, cmd } from './api';

export const directoryState = () => ac('directory_state');
export const setUserName = (name: string) => ac('set_user_name', { name });
export const avatarPreview = (path: string) => cmd('avatar_preview', { path });
export const setAvatar = (path: string, crop: { x: number; y: number; size: number }) => ac('avatar_set', { path, crop });
export const removeAvatar = () => ac('avatar_remove');
