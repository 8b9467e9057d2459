// Exports to a file the user chose, each run as a file job (see filejobs.svelte.ts).
import { ac } from './api';

export const exportPageTo = (id: string, dest: string, withChildren: boolean, job: string) => ac('export_page', { id, dest, withChildren, job });
export const exportAllTo = (dest: string, job: string) => ac('export_all', { dest, job });
