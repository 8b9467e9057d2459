// The trash of the active account: its pages, deleting one for good and emptying it.
import { ac } from './api';

export const trashedPages = () => ac('trash');
export const deletePageForever = (id: string) => ac('delete_forever', { id });
export const clearTrash = () => ac('empty_trash');
