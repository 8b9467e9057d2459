// What a database view hands each of its layouts.
import type { DbQuery } from './query.svelte';
import type { DbProp, DbRow, DbViewRecord, Person, QueryResult, Value } from './model';

export interface LayoutProps {
  q: DbQuery;
  result: QueryResult;
  view: DbViewRecord;
  people: Person[];
  inline: boolean;
  /** Merges changes into the view record and saves it. */
  updateView: (changes: Partial<DbViewRecord>) => Promise<void>;
  /** Adds a row with preset values (or from a template) and opens its page when asked. */
  addRow: (values?: Record<string, Value>, template?: string, open?: boolean) => Promise<string | null>;
  /** Opens the value editor of a row's property over an element. */
  editValue: (row: DbRow, prop: DbProp, at: HTMLElement) => void;
  /** Opens the property editor at window coordinates. */
  editProp: (prop: DbProp, x: number, y: number) => void;
  /** Opens a row's page. */
  openRow: (id: string) => void;
}
