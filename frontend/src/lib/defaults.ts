// Names that items get when nobody names them are stored as the back end
// makes them, in English ("Personal" for the personal space, "Table" for a
// new table view, "Name" for a database's title property), and other devices
// and peers keep them so. The interface
// shows such a name, where nobody changed it, in its own language; a name the
// user gave, even the same word in another language, is shown as written.
import { msg } from './i18n.svelte';

/** The stored name of a personal space nobody renamed. */
export const PERSONAL_SPACE_NAME = 'Personal';

/** The stored name of a view of each layout that nobody renamed. */
export const VIEW_NAMES: Record<string, string> = {
  table: 'Table', board: 'Board', list: 'List', gallery: 'Gallery', calendar: 'Calendar', timeline: 'Timeline',
};

/** A space's name as the interface shows it. */
export function spaceLabel(s: { kind?: string; name?: string | null }): string {
  const name = s.name ?? '';
  return s.kind === 'personal' && name === PERSONAL_SPACE_NAME ? msg('nd_personal_space') : name;
}

/** A database view's name as the interface shows it: its layout's word when it has no name or the stored default. */
export function viewLabel(v: { type: string; name?: string | null }): string {
  if (!v.name || (Object.hasOwn(VIEW_NAMES, v.type) && v.name === VIEW_NAMES[v.type])) return msg(`dbv_view_${v.type}`);
  return v.name;
}

/** The stored name of a property of each type that nobody renamed, with the message that words it. */
const PROP_NAMES: Record<string, [string, string]> = {
  title: ['Name', 'dbi_default_title_prop'],
  multi_select: ['Tags', 'dbi_default_tags'],
  date: ['Date', 'dbc_date_prop_name'],
  text: ['New property', 'dbv_new_property'],
};

/** A database property's name as the interface shows it (formulas still name it as stored). */
export function propLabel(p: { type: string; name: string }): string {
  const known = Object.hasOwn(PROP_NAMES, p.type) ? PROP_NAMES[p.type] : null;
  return known && p.name === known[0] ? msg(known[1]) : p.name;
}
