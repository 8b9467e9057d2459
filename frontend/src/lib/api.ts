// The typed client of the back-end commands: for every command the interface
// calls, its argument object and the part of the result the interface reads.
// `callCmd` sends without the account; an `AccountCall` adds the current account.
import { call, raw } from './bridge';

export type PageRef = { t: 'space' | 'page' | 'db'; id: string } | { t: string; id: string };

export interface SyncStatus {
  state: 'syncing' | 'idle' | 'offline' | 'error';
  pending?: number;
  error?: string;
  lastSyncAt?: number;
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

export interface AppInfo {
  settings: Record<string, any>;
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
export interface SearchHit { page: PageItem; snippet?: string; path: string[] }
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
  set_settings: [{ patch: Record<string, unknown> }, Record<string, any> | null];
  open_link: [{ url: string }, null];
  open_data_folder: [None, null];
  inspect_code: [{ text: string }, 'bootstrap' | 'pair' | 'recover' | 'invite' | null];
  suggest_info: [None, { version: string; os: string }];
  suggest_send: [{ req: { kind: 'sugerencia' | 'fallo'; text: string; email: string | null; lang: string } }, string];
  update_state: [None, UpdateRecord];
  update_check: [{ lang: string }, UpdateRecord];
  update_install: [None, null];
  qr_svg: [{ text: string }, string];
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
  duplicate_page: [{ id: string; withChildren: boolean }, string];
  save_as_template: [{ id: string; name: string }, null];
  create_tag: [{ name: string; parent: null }, { id: string }];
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
  summary: [{ id: string }, { id: string; title: string; icon?: Icon; spaceId?: string; updatedAt?: number; reminder?: { at: number } }];
  history: [{ id: string }, { id: string; at: number; kind: string; name?: string; local?: string }[]];
  version_preview: [{ local: string }, { title: string; roots: string[]; blocks: unknown }];
  restore_version: [{ id: string; local: string }, null];
  page_open: [{ id: string }, unknown];
  page_get: [{ id: string }, unknown];
  page_close: [{ id: string }, null];
  page_edit: [{ id: string; ops: unknown[] }, unknown];
  peers: [{ id: string }, { userId: string; name: string; color: string; deviceId: string; me: boolean }[]];
  paste_blocks: [{ html: string | null; text: string }, unknown[]];
  link_accept: [{ id: string; parent: PageRef; title: string }, string];
  inbox: [None, { id: string; read: boolean; at: number; from: unknown; payload: unknown }[]];
  inbox_read: [{ ids: string[]; remove: boolean }, null];
  sync_now: [None, null];
  devices: [None, { id: string; name: string; platform: string; current: boolean; createdAt: number; lastSeenAt: number }[]];
  shared_with_me: [None, { page: PageItem; by: { userId: string; name: string }; role: 'edit' | 'comment' | 'read' }[]];
  export_all: [{ dest: string }, null];
  import_files: [{ paths: string[]; parent: PageRef }, { pages: string[]; skipped: string[] }];
  team_op: [{ op: { op: string; [field: string]: unknown } }, unknown];
  presence: [{ id: string; selection: unknown; typing: boolean }, null];
  set_dock: [{ id: string; on: boolean }, null];
  dock_seen: [{ id: string; on: boolean }, null];
  sticky_set_color: [{ id: string; color: string }, null];
}

type ArgsOf<T> = T extends [infer A, unknown] ? A : never;
type ResultOf<T> = T extends [unknown, infer R] ? R : never;

export function callCmd<K extends keyof AppCommands>(name: K, ...args: ArgsOf<AppCommands[K]> extends None ? [] : [ArgsOf<AppCommands[K]>]) {
  return call<ResultOf<AppCommands[K]>>(name, (args[0] ?? {}) as Record<string, unknown>);
}

export type AccountCall = <K extends keyof AccountCommands>(name: K, args?: ArgsOf<AccountCommands[K]>) => Promise<ResultOf<AccountCommands[K]>>;

/** The file chooser goes through the shell's raw call. */
export function pickPaths(req: { kind: 'open' | 'folder' | 'save'; purpose: 'save' | 'picture' | 'attach'; title: string; name?: string; filterName?: string; extensions?: string[]; multiple?: boolean }) {
  return raw<string[]>('pick_paths', { req });
}

/** The link schemes the interface hands to the system; anything else is dropped. */
export function allowedLink(url: string): boolean {
  return /^(https?:|mailto:|tel:)/i.test(url.trim());
}

/** Opens a link outside the window; the window itself never navigates. */
export async function openLink(url: string): Promise<void> {
  if (!allowedLink(url)) return;
  await call('open_link', { url: url.trim() });
}
