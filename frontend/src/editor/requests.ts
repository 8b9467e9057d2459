// What the rows above a page's text ask the back end: a sticky note's colour,
// and whether the page is on the dock (and that the user has seen it there).
import { ac } from '../lib/api';

export const setStickyColor = (id: string, color: string) => ac('sticky_set_color', { id, color });
export const setDock = (id: string, on: boolean) => ac('set_dock', { id, on });
export const markDockSeen = (id: string) => ac('dock_seen', { id, on: true });
