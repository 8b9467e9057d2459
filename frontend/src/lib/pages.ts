// What the views ask the back end about the active account's pages and do to
// them: the lists (recent, updated, reminders, search hits, a tag's pages,
// pages shared with the user, templates), a page's summary, path, children
// and the devices on it, and the page actions that are not the editor's own
// (favourite, tags, copy, move, restore, a new child page, a template).
import { ac, type PageRef } from './api';

export const recents = (limit: 6 | 8 | 10 | 12) => ac('recents', { limit });
export const recentlyUpdated = (limit: number) => ac('recently_updated', { limit });
export const upcomingReminders = () => ac('reminders');
export const search = (query: string, limit: 8 | 20 | 60) => ac('search', { query, limit });
export const pageTemplates = () => ac('templates');
export const pagesWithTag = (tag: string) => ac('pages_with_tag', { tag });
export const sharedWithMe = () => ac('shared_with_me');

export const pageSummary = (id: string) => ac('summary', { id });
export const pathOf = (id: string) => ac('path_of', { id });
export const pagePeers = (id: string) => ac('peers', { id });
export const childPages = (page: string) => ac('children', { parent: { t: 'page', id: page } });

export const setPageTags = (id: string, tags: string[]) => ac('set_page_tags', { id, tags });
export const createTag = (name: string) => ac('create_tag', { name, parent: null });
export const setPageTitle = (id: string, title: string) => ac('set_title', { id, title });
/** A copy of the page with its children; resolves to the copy's id. */
export const duplicatePage = (id: string) => ac('duplicate_page', { id, withChildren: true });
export const movePageTo = (id: string, parent: PageRef) => ac('move_page', { id, parent, after: null });
export const restorePage = (id: string) => ac('restore_page', { id });
export const saveAsTemplate = (id: string, name: string) => ac('save_as_template', { id, name });
/** A new page at the end of a page's children; resolves to its id. */
export const createChildPage = (parent: string, title: string) =>
  ac('create_page', { parent: { t: 'page', id: parent }, title, after: null, icon: null, blocks: null });
/** A file taken into the page as an attachment, from a path the user picked. */
export const attachFile = (page: string, path: string) => ac('add_attachment', { page, path, data: null, name: null, mime: null });
