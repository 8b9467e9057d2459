// The typed client of the back-end commands: for every command the interface
// calls, its argument record and the part of the answer the interface reads.
// `cmd` sends an application command as it is; `ac` sends a command on the
// current account's data, with `account` first (an explicit one wins).
import { call, listen } from './bridge';
import type { BlockSpec, EditAnswer, ViewRecord } from '../editor/model';
import type { RichText } from './richtext';
import type { DateWindow, DbRow, DbSchema, QueryResult } from '../db/model';
import type { InviteRow, JoinRequest, Member, PageShare, Person } from './team';

export type PageRef = { t: 'space' | 'page' | 'db'; id: string } | { t: string; id: string };

export interface SyncStatus {
  state: 'syncing' | 'idle' | 'offline' | 'error';
  pending?: number;
  errorCode?: string | null;
  error?: string | null;
  lastSyncAt?: number;
  // Pages whose changes the server refused: kept on this device, unsent.
  refused?: RefusedPage[];
  // Pages that could not be brought up to date with the other devices.
  unsynced?: UnsyncedPage[];
}

export interface RefusedPage {
  page: string;
  space: string;
  title: string;
  reason: string;
  code?: string;
  changes: number;
}

export interface UnsyncedPage {
  space: string;
  doc: string;
  reason: string;
  code?: string;
  title?: string;
}

export interface AccountView {
  id: string;
  name: string;
  color?: string;
  server?: string;
  configured: boolean;
  status?: SyncStatus;
  userId?: string;
  personalSpace?: string;
  deviceName?: string;
}

/** The user's settings as the back end keeps them; keys the interface does not know are kept as they are. */
export interface Settings {
  theme?: 'system' | 'light' | 'dark';
  accent?: 'jade' | 'blue';
  language?: string;
  sidebarCollapsed?: boolean;
  textScale?: number;
  pageFont?: string;
  fullWidth?: boolean;
  titlebar?: string;
  realtime?: boolean;
  trayHintSeen?: boolean;
  dockStickies?: boolean;
  autoUpdates?: boolean;
  newInCurrent?: boolean;
  phoneCardHidden?: boolean;
  [key: string]: unknown;
}

export interface AppInfo {
  settings: Settings;
  accounts: AccountView[];
  active?: string;
  os: string;
  customTitlebar: boolean;
  keyLocked: { kind: string; [k: string]: unknown }[];
  keyring: string;
  debugEdits: boolean;
  version: string;
  dataDir: string;
  startupMs: number;
  trayHint?: { package: string; command: string };
  updateKind?: string;
}

export interface Icon { emoji?: string }
export interface Space { id: string; kind: 'personal' | 'team' | 'guest' | 'teamguest'; name: string; icon?: Icon | null; members?: number; role?: string }
export interface PageItem { id: string; title: string; icon?: Icon | string | null; isDb?: boolean; updatedAt?: number }
export interface TreeNode extends PageItem { hasChildren?: boolean; snippet?: string; thumbAtt?: string; childCount?: number }
export interface PathEntry extends PageItem { parentKind?: string; spaceId?: string }
export interface TemplateItem { id: string; spaceId: string; name: string; pageId: string; icon: string | null }
export interface SearchHit { page: PageItem; snippet?: string; path: string[] }
export interface PageSummary { id: string; title: string; icon?: Icon | null; spaceId?: string; updatedAt?: number; reminder?: { at: number } | null }
export interface Attachment { id: string; name?: string; mime?: string | null; size?: number }
export interface Peer { userId: string; name: string; color: string; deviceId: string; me: boolean }
export interface PickRequest { kind: 'open' | 'folder' | 'save'; purpose: 'save' | 'picture' | 'attach'; title: string; name?: string; filterName?: string; extensions?: string[]; multiple?: boolean }
export interface UpdateRecord {
  state: 'idle' | 'checking' | 'upToDate' | 'available' | 'downloading' | 'ready' | 'failed';
  at?: number; version?: string; notes?: string; kind?: string; page?: string;
  done?: number; total?: number; error?: string; size?: number; path?: string;
}

type None = Record<string, never>;

/** Commands sent with `call` (no account added). */
export interface AppCommands {
  app_info: [None, AppInfo];
  app_ready: [None, null];
  last_crash: [None, unknown];
  quit: [None, null];
  ui_log: [{ level: 'info' | 'warn' | 'error'; message: string }, null];
  keyring_retry: [None, number];
  accounts_view: [None, AccountView[]];
  account_add: [None, string];
  set_active: [{ account: string }, null];
  set_settings: [{ patch: Settings }, Settings | null];
  open_link: [{ url: string }, null];
  open_data_folder: [None, null];
  inspect_code: [{ text: string }, 'bootstrap' | 'pair' | 'recover' | 'invite' | null];
  suggest_info: [None, { version: string; os: string }];
  suggest_send: [{ req: { kind: 'sugerencia' | 'fallo'; text: string; email: string | null; lang: string } }, string];
  update_state: [None, UpdateRecord];
  update_check: [{ lang: string }, UpdateRecord];
  update_install: [None, null];
  qr_svg: [{ text: string }, string];
  check_server: [{ url: string }, { name: string; version: string; registration: string; publicUrl: string | null }];
  leave: [{ account: string; revoke: boolean }, null];
  avatar_preview: [{ path: string }, { url: string; w: number; h: number }];
  avatars_view: [None, Record<string, { small: string; large: string }>];
  link_apps: [None, { app: string; name: string; actions: string[] }[]];
  link_pending: [None, unknown[]];
  link_unread: [None, number | null];
  link_send: [{ app: string; action: string; payload: unknown }, null];
  link_launch: [{ app: string }, null];
  link_page_out: [{ account: string; id: string }, { title: string; md: string; path: string }];
  link_dismiss: [{ id: string }, null];
  link_open_back: [{ link: unknown }, null];
  pick_paths: [{ req: PickRequest }, string[] | null];
  stage_create: [None, { id: string }];
  stage_write: [{ id: string; name: string; offset: number; data: string }, null];
  stage_pick: [{ id: string; names: string[] }, string[]];
  stage_export: [{ name: string }, { id: string; path: string }];
  stage_read: [{ id: string; name: string; offset: number; length?: number }, { data: string; size: number }];
  stage_remove: [{ id: string }, null];
  cancel_file_job: [{ job: string }, boolean];
  'plugin:window|minimize': [{ label: 'main' }, null];
  'plugin:window|toggle_maximize': [{ label: 'main' }, null];
  'plugin:window|close': [{ label: 'main' }, null];
  'plugin:window|is_maximized': [{ label: 'main' }, boolean];
  'plugin:window|start_dragging': [{ label: 'main' }, null];
}

/** Commands sent with `ac` (the current account first). */
export interface AccountCommands {
  spaces: [None, Space[]];
  favorites: [None, PageItem[]];
  tags: [None, { id: string; name: string }[]];
  user_prefs: [None, Record<string, unknown>];
  set_user_pref: [{ name: string; value: unknown }, null];
  sticky_info: [None, { root: string | null; colors: Record<string, string> }];
  children: [{ parent: PageRef }, TreeNode[]];
  path_of: [{ id: string }, PathEntry[]];
  create_page: [{ parent: PageRef; title: string; after: string | null; icon: unknown; blocks: null }, string];
  trash_page: [{ id: string }, null];
  restore_page: [{ id: string }, null];
  delete_forever: [{ id: string }, null];
  empty_trash: [None, null];
  trash: [None, (PageItem & { trashedAt: number })[]];
  set_title: [{ id: string; title: string }, null];
  set_meta: [{ id: string; field: 'icon'; value: Icon | null }, null];
  set_favorite: [{ id: string; favorite: boolean }, null];
  move_page: [{ id: string; parent: PageRef; after: string | null }, null];
  duplicate_page: [{ id: string; withChildren: boolean; parent?: PageRef }, string];
  save_as_template: [{ id: string; name: string }, string];
  templates: [None, TemplateItem[]];
  create_from_template: [{ template: string; parent: PageRef; after: string | null }, string];
  create_tag: [{ name: string; parent: null }, string];
  rename_tag: [{ id: string; name: string }, null];
  delete_tag: [{ id: string }, null];
  set_page_tags: [{ id: string; tags: string[] }, null];
  pages_with_tag: [{ tag: string }, (PageItem & { snippet?: string })[]];
  set_reminder: [{ id: string; at: number | null }, null];
  set_reminder_done: [{ id: string; done: boolean }, null];
  reminders: [None, { id: string; title: string; reminderAt: number }[]];
  recents: [{ limit: 6 | 8 | 10 | 12 }, PageItem[]];
  recently_updated: [{ limit: number }, PageItem[]];
  search: [{ query: string; limit: 8 | 20 | 60 }, SearchHit[]];
  summary: [{ id: string }, { page: PageSummary | null; favorite: boolean }];
  history: [{ id: string }, { at: number; kind: string; name?: string; local?: number; server?: number }[]];
  version_preview: [{ local: number }, { title: RichText | string; roots: string[]; blocks: unknown }];
  restore_version: [{ id: string; local: string }, null];
  page_open: [{ id: string }, ViewRecord];
  page_get: [{ id: string }, ViewRecord];
  page_close: [{ id: string }, null];
  page_changes: [{ id: string }, EditAnswer | null];
  page_edit: [{ id: string; ops: Record<string, unknown>[] }, EditAnswer | null];
  peers: [{ id: string }, Peer[]];
  person: [{ user: string }, Person | null];
  paste_blocks: [{ html: string | null; text: string }, BlockSpec[]];
  fetch_bookmark: [{ url: string }, { title?: string; description?: string; image?: string; url?: string } | null];
  add_attachment: [{ page: string; path: string | null; data: string | null; name: string | null; mime: string | null }, Attachment];
  save_voice: [{ page: string; data: string; mime: string; name: string }, { att: string; durationMs?: number }];
  save_attachment_as: [{ page: string; att: string; dest: string }, null];
  open_attachment: [{ page: string; att: string; confirmed?: boolean }, null];
  export_page: [{ id: string; dest: string; withChildren: boolean; job?: string }, null];
  members: [{ space: string }, { members: Member[]; requests: JoinRequest[] }];
  invites: [{ space: string }, InviteRow[]];
  page_shares: [{ page: string }, PageShare[]];
  directory_state: [None, { mine?: { username?: string | null; nextChangeAt?: number | null; supported?: boolean } | null; contacts?: (Person & { name: string })[] }];
  db_op: [{ op: { op: string; [field: string]: unknown } }, unknown];
  db_query: [{ query: { db: string; view?: string | null; search?: string; window?: DateWindow | null; limit: number | null } }, QueryResult | null];
  db_row: [{ row: string }, { row: DbRow | null; db: DbSchema | null }];
  db_schema: [{ db: string }, DbSchema | null];
  databases: [None, { id: string; title: string }[]];
  check_formula: [{ db: string; prop: string; source: string }, { error?: { code: string; args?: unknown[] } | null; type?: string } | null];
  link_accept: [{ id: string; parent: PageRef; title: string }, string];
  inbox: [None, { id: string; read: boolean; at: number; from?: { userId?: string; name?: string; username?: string; color?: string } | null; payload?: { t?: string; doc?: string; block?: string; text?: string; link?: string } | null }[]];
  inbox_read: [{ ids: string[]; remove: boolean }, null];
  sync_now: [None, null];
  sync_status: [None, { configured: boolean; status?: SyncStatus; pending?: number }];
  create_account: [{ text: string; name: string | null }, { phrase: string }];
  pair: [{ text: string; phrase: string | null; name: string | null }, null];
  join_invite: [{ text: string; name: string | null; profile: null }, { recoveryPhrase?: string } | null];
  pairing_payload: [None, { text: string; expiresAt: number }];
  check_phrase: [{ phrase: string }, boolean];
  change_phrase: [None, string];
  rename_device: [{ name: string }, null];
  revoke_device: [{ device: string }, null];
  set_user_name: [{ name: string }, null];
  avatar_set: [{ path: string; crop: { x: number; y: number; size: number } }, null];
  avatar_remove: [None, null];
  devices: [None, { id: string; name: string; platform: string; current: boolean; createdAt: number; lastSeenAt: number }[]];
  shared_with_me: [None, { page: PageItem; by: { userId: string; name: string }; role: 'edit' | 'comment' | 'read' }[]];
  export_all: [{ dest: string; job?: string }, { pages: number; attachments: number }];
  import_files: [{ paths: string[]; parent: PageRef | null; job?: string }, { pages: string[]; pages_written?: number; skipped: string[]; skipped_codes?: string[]; warnings?: string[] }];
  team_op: [{ op: { op: string; [field: string]: unknown } }, { name?: string; space?: { name?: string } } | string | null];
  presence: [{ id: string; selection: unknown; typing: boolean }, null];
  set_dock: [{ id: string; on: boolean }, null];
  dock_seen: [{ id: string; on: boolean }, null];
  sticky_set_color: [{ id: string; color: string }, null];
}

export type ArgsOf<T> = T extends [infer A, unknown] ? A : never;
export type ResultOf<T> = T extends [unknown, infer R] ? R : never;
/** A command's arguments: none for a command that takes none. */
type ArgList<T> = ArgsOf<T> extends None ? [] : [ArgsOf<T>];

/** Sends an application command. */
export function cmd<K extends keyof AppCommands>(name: K, ...args: ArgList<AppCommands[K]>): Promise<ResultOf<AppCommands[K]>> {
  return call(name, (args[0] ?? {}) as Record<string, unknown>) as Promise<ResultOf<AppCommands[K]>>;
}

let currentAccount: () => string = () => '';

/** Tells the client where the current account's id is read. */
export function accountSource(read: () => string) { currentAccount = read; }

/** The current account's id. */
export function accountId(): string { return currentAccount(); }

type WithAccount<A> = (A extends None ? unknown : A) & { account: string };

/** Sends a command on the current account's data (an explicit `account` among the arguments wins). */
export function ac<K extends keyof AccountCommands>(name: K, ...args: ArgList<AccountCommands[K]> | [WithAccount<ArgsOf<AccountCommands[K]>>]): Promise<ResultOf<AccountCommands[K]>> {
  return call(name, { account: currentAccount(), ...(args[0] ?? {}) }) as Promise<ResultOf<AccountCommands[K]>>;
}

/** `ac` as a value, for the page editor's dependencies. */
export type AccountCall = typeof ac;

/** A change notice: the account whose data changed, and whether its tree, its teams or some pages did. */
/**
 * A notice about one page: its stored row was written again (`stored`),
 * another device's changes were applied to it while open (`remote`), who is on
 * it changed (`peers`), or one of its attachment files arrived (`attachments`).
 */
export interface PageNotice { id: string; kind: 'stored' | 'remote' | 'peers' | 'attachments' }
export interface WsNotice { account: string; tree?: boolean; team?: boolean; pages?: PageNotice[] }
/** Something that happened in one of the account's teams. */
export interface TeamNotice { account: string; event: { t: string; name?: string; by?: string; doc?: string } }
/** A request from outside the window: a new page, a search, or a link to open. */
export interface ExternalRequest { action: string; text?: string }

/** A step of a running import or export ("total" null while unknown). */
export interface FileJobEvent { job: string; kind: 'import' | 'export'; phase: string; done: number; total: number | null }

/** The events the back end sends, with their payloads. */
export interface AppEvents {
  ws: WsNotice;
  sync: { account: string; status: SyncStatus };
  team: TeamNotice;
  external: ExternalRequest;
  keyring: unknown;
  update: unknown;
  file_job: FileJobEvent;
  link: unknown;
}

/** Subscribes to a back-end event with its payload's type; returns the unsubscribe function. */
export function listenTo<K extends keyof AppEvents>(event: K, handler: (payload: AppEvents[K]) => void): () => void {
  return listen(event, handler as (payload: unknown) => void);
}

/** Asks the shell for files or a folder (null or [] when the user cancelled). */
export function pickPaths(req: PickRequest) {
  return cmd('pick_paths', { req });
}

/** The link schemes the interface hands to the system; anything else is dropped. */
export function allowedLink(url: string): boolean {
  return /^(https?:|mailto:|tel:)/i.test(url.trim());
}

/** Opens a link outside the window; the window itself never navigates. */
export async function openLink(url: string): Promise<void> {
  if (!allowedLink(url)) return;
  await cmd('open_link', { url: url.trim() });
}
