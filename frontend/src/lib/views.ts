// Rules of the list views (home, inbox, shared, trash) and of the settings dialog.
import { msg, msgPlural, i18n } from './i18n.svelte';

// ---------------------------------------------------------------- home

/** The home heading for the local hour and the account name. */
export function greeting(hour: number, name: string | undefined): string {
  const first = (name ?? '').trim().split(/\s+/)[0];
  if (!first) return msg('tree_home_title');
  const key = hour < 12 ? 'nd_good_morning' : hour < 20 ? 'nd_good_afternoon' : 'nd_good_evening';
  return msg(key, first);
}

// ---------------------------------------------------------------- inbox

export interface Notice {
  id: string; read: boolean; at: number;
  /** False when the sender's identity was not one this account trusts. */
  verified?: boolean;
  from?: { userId?: string; name?: string; username?: string; color?: string } | null;
  payload?: { t?: string; doc?: string | null; block?: string; text?: string | null; link?: string; name?: string | null; username?: string | null } | null;
}

const named = (text: string | null | undefined) => (text ?? '').trim();

/**
 * Who sent a notice, as its line names them: the name this account knows
 * them by, else the name and user name the notice itself carries, else
 * "Someone".
 */
export function senderLabel(n: Notice): string {
  const name = named(n.from?.name) || named(n.payload?.name);
  if (name) return name;
  const username = named(n.from?.username) || named(n.payload?.username);
  if (username) return '@' + username;
  return msg('n10_someone');
}

/** The sentence of a notice; an invitation names its teamspace or page (the title the sender put in it). */
export function noticeLine(n: Notice): string {
  const who = senderLabel(n);
  switch (n.payload?.t) {
    case 'mention': return msg('cmt_notif_mention', who);
    case 'comment': case 'reply': return msg('cmt_notif_reply', who);
    case 'invite': return named(n.payload.text) ? msg('ntc_invite_to', who, named(n.payload.text)) : msg('ntc_invite', who);
    default: return msg('ntc_shared', who);
  }
}

/** The page a notice names after its sentence ("in …"), when there is one to name; an invitation names its own. */
export function noticePlace(n: Notice, title: string | undefined): string {
  if (!n.payload?.doc || isInvite(n) || !named(title)) return '';
  return msg('nd_in_page', named(title));
}

/** The text a notice quotes below its sentence: a comment's, never an invitation's title. */
export function noticeQuote(n: Notice): string {
  return isInvite(n) ? '' : named(n.payload?.text);
}

export const isInvite = (n: Notice) => n.payload?.t === 'invite';

export function unreadLabel(count: number): string {
  return msgPlural('ntc_unread', count);
}

// ---------------------------------------------------------------- shared

export function roleLabel(role: string): string {
  return msg(role === 'edit' ? 'team_share_edit' : role === 'comment' ? 'team_share_comment' : 'team_share_read');
}

// ---------------------------------------------------------------- trash

export const TRASH_DAYS = 30;

export function filterByTitle<T extends { title?: string }>(list: T[], text: string): T[] {
  const t = text.trim().toLowerCase();
  return t ? list.filter((e) => (e.title ?? '').toLowerCase().includes(t)) : list;
}

// ---------------------------------------------------------------- settings

export const SETTINGS_TABS = [
  { id: 'account', label: 'nd_set_account', icon: 'person', help: ['sync', 'devices'] },
  { id: 'sync', label: 'nd_set_server_sync', icon: 'cloud_sync', help: ['sync'] },
  { id: 'appearance', label: 'appearance', icon: 'paint_brush', help: ['settings', 'appearance'] },
  { id: 'shortcuts', label: 'nd_set_shortcuts', icon: 'keyboard', help: ['settings', 'shortcuts'] },
  { id: 'storage', label: 'nd_set_storage', icon: 'archive', help: ['settings', 'storage'] },
  { id: 'privacy', label: 'nd_set_privacy', icon: 'shield_lock', help: ['teams', 'safety'] },
  { id: 'io', label: 'nd_set_export', icon: 'arrow_download', help: ['transfer'] },
  { id: 'help', label: 'gl_help', icon: 'question_circle', help: ['index'] },
  { id: 'about', label: 'about', icon: 'info', help: ['settings', 'updates'] },
] as const;

export type TabId = (typeof SETTINGS_TABS)[number]['id'];

/** The tabs whose label holds the search text (case-insensitive). */
export function matchTabs(text: string) {
  const t = text.trim().toLowerCase();
  return SETTINGS_TABS.filter((tab) => !t || msg(tab.label).toLowerCase().includes(t));
}

export const HELP_SITE = 'https://help.quorvex.systems/plumwick';
export const PRODUCT_PAGE = 'https://quorvex.systems/plumwick';
const HELP_PAGES: Record<string, string> = {
  index: '', start: 'getting-started', pages: 'pages', organize: 'organize', databases: 'databases',
  media: 'media', sync: 'sync', teams: 'teams', transfer: 'import-export', settings: 'settings',
};
const HELP_PAGES_ES: Record<string, string> = {
  index: '', start: 'primeros-pasos', pages: 'paginas', organize: 'organizar', databases: 'bases-de-datos',
  media: 'multimedia', sync: 'sincronizacion', teams: 'equipos', transfer: 'importar-exportar', settings: 'ajustes',
};
const SAME_SEGMENT = new Set(['fr', 'de', 'it', 'da', 'sv', 'pl', 'ro', 'ru', 'tr', 'hi', 'ja', 'ko', 'vi', 'id']);

/** The help site's language segment for an interface language ('' for English and unknown ones). */
export function helpSegment(lang: string): string {
  const [l, r = ''] = lang.split(/[-_]/);
  const region = r.toUpperCase();
  if (l === 'es') return region === 'MX' ? 'es-mx' : 'es';
  if (l === 'pt') return region === 'PT' ? 'pt-pt' : 'pt-br';
  if (l === 'nb' || l === 'no') return 'no';
  if (l === 'zh') return ['TW', 'HK', 'MO', 'HANT'].includes(region) ? 'zh-hant' : 'zh-hans';
  return SAME_SEGMENT.has(l) ? l : '';
}

export function helpUrl(topic = 'index', anchor?: string, lang = i18n.lang): string {
  const seg = helpSegment(lang);
  const spanish = lang.split(/[-_]/)[0] === 'es';
  const guide = spanish ? 'guia' : 'guide';
  const page = (spanish ? HELP_PAGES_ES : HELP_PAGES)[topic] ?? '';
  const path = [HELP_SITE, seg, guide, page].filter(Boolean).join('/');
  return path + (anchor ? `#${anchor}` : '');
}

/** The six lines that "Copy diagnostics" puts on the clipboard. */
export function diagnostics(info: { version?: string; os?: string; keyring?: string; dataDir?: string; startupMs?: number },
                            accounts: number, sync: unknown): string {
  return [
    `Plumwick ${info.version ?? ''} (${info.os ?? ''})`,
    `accounts: ${accounts}`,
    `keyring: ${info.keyring ?? ''}`,
    `data: ${info.dataDir ?? ''}`,
    `startup: ${info.startupMs ?? 0} ms`,
    `sync: ${JSON.stringify(sync ?? null)}`,
  ].join('\n');
}
