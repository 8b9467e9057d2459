// A page's version history: its versions, one version's text and restoring it.
import { ac } from './api';

export const pageHistory = (id: string) => ac('history', { id });
export const versionPreview = (local: number) => ac('version_preview', { local });
export const restoreVersion = (id: string, local: string) => ac('restore_version', { id, local });
