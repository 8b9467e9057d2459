// What the database views ask the back end beside their view's query (see
// query.svelte.ts): a formula's check, the databases a relation may target and
// a target's schema, a row's page with its values, an edit from a row's page,
// a search among a relation's targets, the rows of a date window, and a new
// database with its first property and rows.
import { ac } from '../lib/api';
import type { DateWindow } from './model';

export const checkFormula = (db: string, prop: string, source: string) => ac('check_formula', { db, prop, source });
export const databases = () => ac('databases');
export const dbSchema = (db: string) => ac('db_schema', { db });
export const dbRow = (row: string) => ac('db_row', { row });
export const dbOp = (op: { op: string; [field: string]: unknown }) => ac('db_op', { op });
export const searchRows = (db: string, search: string) => ac('db_query', { query: { db, search, limit: 50 } });
export const windowRows = (db: string, view: string, window: DateWindow) => ac('db_query', { query: { db, view, search: '', window, limit: 200 } });

/** A new database under a page (inline in it, or as a child page) with a tags property and three empty rows; resolves to its id. */
export async function newDatabase(page: string, inline: boolean, names: { titleProp: string; viewName: string; tags: string }) {
  const db = await dbOp({ op: 'create', parent: { t: 'page', id: page }, title: [], inline, titleProp: names.titleProp, viewName: names.viewName });
  await dbOp({ op: 'addProp', db, name: names.tags, type: 'multi_select' });
  for (let i = 0; i < 3; i++) await dbOp({ op: 'addRow', db, title: [] });
  return db;
}
