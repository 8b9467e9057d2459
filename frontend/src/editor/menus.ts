// The insert menu's catalogue and its filtering, and the geometry of the
// editor's floating things: menus kept inside the window, the format bar,
// the block handle and the drop zones of dragged blocks.

export interface InsertItem {
  id: string;
  group: 'basic' | 'apps' | 'more' | 'media' | 'advanced' | 'inline';
  title: string;
  /** The message key of the line under the title. */
  desc: string;
  /** The message key of the sample shown beside the highlighted item, where there is one. */
  preview?: string;
  /** Filled into the title (the number of columns). */
  n?: number;
  shortcut?: string;
  aliases: string[];
}

// The description keys that are not "blk_d_" followed by the id.
const DESCS: Record<string, string> = {
  app_calendar: 'n10_slash_cal_d', app_mail: 'n10_slash_mail_d', toggle_h1: 'blk_d_toggle_h', toggle_h2: 'blk_d_toggle_h',
  toggle_h3: 'blk_d_toggle_h', db_inline: 'dbi_slash_inline_desc', db_page: 'dbi_slash_page_desc', voice: 'aud_d_voice',
  audio_file: 'aud_d_audio_file', columns2: 'blk_d_columns', columns3: 'blk_d_columns', columns4: 'blk_d_columns',
  mention: 'blk_d_mention_page', person: 'blk_d_mention_person',
};
// The items without a sample; the columns share one.
const NO_PREVIEW = new Set(['app_calendar', 'app_mail', 'toggle_h1', 'toggle_h2', 'toggle_h3', 'audio_file']);

const item = (id: string, group: InsertItem['group'], title: string, shortcut: string | undefined, aliases: string, n?: number): InsertItem => ({
  id, group, title, desc: DESCS[id] ?? `blk_d_${id}`,
  preview: NO_PREVIEW.has(id) ? undefined : `nd_pv_${id.startsWith('columns') ? 'columns' : id}`,
  shortcut, aliases: aliases.split(', '), n,
});

export const INSERT_ITEMS: InsertItem[] = [
  item('text', 'basic', 'blk_t_text', undefined, 'text, paragraph, plain'),
  item('h1', 'basic', 'blk_t_h1', '#', 'heading 1, h1, title, big'),
  item('todo', 'basic', 'blk_t_todo', '[]', 'to-do list, todo, task, checkbox, check'),
  item('app_calendar', 'apps', 'n10_slash_cal', undefined, 'event, calendar, meeting, evento, calendario, reunión, cita'),
  item('app_mail', 'apps', 'n10_slash_mail', undefined, 'mail, email, send, correo, enviar'),
  item('h2', 'more', 'blk_t_h2', '##', 'heading 2, h2, subtitle'),
  item('h3', 'more', 'blk_t_h3', '###', 'heading 3, h3, small'),
  item('ul', 'more', 'blk_t_ul', '-', 'bulleted list, bullet, ul, list, unordered'),
  item('ol', 'more', 'blk_t_ol', '1.', 'numbered list, ol, numbers, ordered'),
  item('toggle', 'more', 'blk_t_toggle', '>>', 'toggle list, toggle, collapse, details, fold'),
  item('quote', 'more', 'blk_t_quote', '>', 'quote, blockquote, citation'),
  item('callout', 'more', 'blk_t_callout', '!>', 'callout, aside, note, tip, info, warning'),
  item('divider', 'more', 'blk_t_divider', '---', 'divider, hr, line, separator, rule'),
  item('page', 'more', 'blk_t_page', undefined, 'page, subpage, child page, new page'),
  item('link_page', 'more', 'blk_t_link_page', '[[', 'link to page, page link, link'),
  item('toggle_h1', 'more', 'blk_t_toggle_h1', undefined, 'toggle heading 1, toggle h1, collapsible heading'),
  item('toggle_h2', 'more', 'blk_t_toggle_h2', undefined, 'toggle heading 2, toggle h2'),
  item('toggle_h3', 'more', 'blk_t_toggle_h3', undefined, 'toggle heading 3, toggle h3'),
  item('table', 'more', 'blk_t_table', undefined, 'table, grid, simple table'),
  item('code', 'more', 'blk_t_code', '```', 'code, snippet, pre, monospace'),
  item('db_inline', 'more', 'blk_t_db_inline', undefined, 'inline database, database, db, table view, board, kanban, list view, base de datos'),
  item('db_page', 'more', 'blk_t_db_page', undefined, 'database full page, full page database, database page, new database'),
  item('voice', 'media', 'blk_t_voice', undefined, 'voice note, voice, audio, record, recording, microphone, mic, dictate'),
  item('image', 'media', 'blk_t_image', undefined, 'image, picture, photo, img'),
  item('file', 'media', 'blk_t_file', undefined, 'file, attachment, upload, pdf'),
  item('bookmark', 'media', 'blk_t_bookmark', undefined, 'web bookmark, bookmark, link, url, web'),
  item('audio_file', 'media', 'blk_t_audio_file', undefined, 'audio file, audio, sound, music, mp3, m4a, podcast'),
  item('equation', 'advanced', 'blk_t_equation', '$$', 'block equation, equation, math, tex, latex, formula'),
  item('columns2', 'advanced', 'blk_t_columns', undefined, '2 columns, columns, two columns, layout', 2),
  item('columns3', 'advanced', 'blk_t_columns', undefined, '3 columns, columns, three columns, layout', 3),
  item('columns4', 'advanced', 'blk_t_columns', undefined, '4 columns, columns, four columns, layout', 4),
  item('raw', 'advanced', 'blk_t_raw', undefined, 'markdown source, raw, html, source, markdown'),
  item('mention', 'inline', 'blk_t_mention', '@', 'mention a page, mention, page mention'),
  item('person', 'inline', 'blk_t_person', '@', 'mention a person, person, people, user, me'),
  item('date', 'inline', 'blk_t_date', '@', 'date, today, now, reminder, time'),
  item('inline_equation', 'inline', 'blk_t_inline_equation', '$', 'inline equation, inline math, tex'),
];

export const GROUP_TITLES: Record<InsertItem['group'], string> = {
  basic: 'blk_group_basic', apps: 'n10_group_apps', more: 'n10_group_more',
  media: 'blk_group_media', advanced: 'blk_group_advanced', inline: 'blk_group_inline',
};

/** Decomposed, without combining marks, lower case. */
export function fold(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

export type BlockRow = { head: string } | { item: InsertItem };

/**
 * The rows of the block menu: with an empty query every item under its group
 * heading; otherwise items whose title or an alias starts with the query
 * first, then those that only contain it, catalogue order within each rank.
 */
export function listBlocks(query: string, title: (i: InsertItem) => string, apps: { calendar: boolean; mail: boolean }): BlockRow[] {
  const items = INSERT_ITEMS.filter((i) => (i.id !== 'app_calendar' || apps.calendar) && (i.id !== 'app_mail' || apps.mail));
  const q = fold(query);
  if (!q) {
    const rows: BlockRow[] = [];
    let group = '';
    for (const i of items) {
      if (i.group !== group) { group = i.group; rows.push({ head: GROUP_TITLES[i.group] }); }
      rows.push({ item: i });
    }
    return rows;
  }
  const ranked: { i: InsertItem; rank: number; n: number }[] = [];
  items.forEach((i, n) => {
    const names = [title(i), ...i.aliases].map(fold);
    const rank = names.some((x) => x.startsWith(q)) ? 0 : names.some((x) => x.includes(q)) ? 1 : -1;
    if (rank >= 0) ranked.push({ i, rank, n });
  });
  ranked.sort((a, b) => a.rank - b.rank || a.n - b.n);
  return ranked.map(({ i }) => ({ item: i }));
}

/** A typed year-month-day written back with two-digit month and day, or null. */
export function typedDay(query: string): string | null {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(query.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return null;
  return `${m[1]}-${String(mo).padStart(2, '0')}-${String(d).padStart(2, '0')}`;
}

/**
 * Keeps an insert menu of size w × h inside the window: the left edge between
 * 8 px and (window width − w − 12 px); when the bottom would pass the window's
 * height − 12 px it opens above the caret (ending 32 px above `y`), at least 8 px from the top.
 */
export function placeInsertMenu(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  const left = Math.max(8, Math.min(x, winW - w - 12));
  const top = y + h > winH - 12 ? Math.max(8, y - 32 - h) : y;
  return { left, top };
}

/** The height of the format bar and its distance from the selection. */
const BAR_H = 36;
const BAR_GAP = 10;

/**
 * The format bar over a selection box, or under it when above it would leave
 * the visible area (its top is `minTop`) or cover one of the `clear` bands
 * (the page's property rows, say).
 */
export function placeFormatBar(box: { left: number; top: number; width: number; height: number }, winW: number,
                               minTop = 56, clear: { top: number; bottom: number }[] = []) {
  if (!box.width && !box.height) return null;
  const above = box.top - BAR_GAP - BAR_H;
  const covers = clear.some((c) => above < c.bottom && c.top < above + BAR_H);
  return {
    left: Math.max(8, Math.min(box.left + box.width / 2 - 170, winW - 360)),
    top: above >= minTop && !covers ? above : Math.max(minTop, box.top + box.height + BAR_GAP),
  };
}

export type DropZone = 'before' | 'after' | 'inside';
const CONTAINERS = new Set(['toggle', 'callout', 'quote', 'ul', 'ol', 'todo']);

/** Where blocks dragged over a block at pointer (x, y) would go. */
export function dropZone(t: string, rect: { left: number; top: number; height: number }, x: number, y: number): DropZone {
  const dy = y - rect.top;
  if (CONTAINERS.has(t) && dy > 18 && rect.top + rect.height - y > 8 && x - rect.left > 60) return 'inside';
  return dy < Math.min(rect.height / 2, 18) ? 'before' : 'after';
}

/** Where the block handle sits beside a block. */
export function handlePosition(block: { top: number; left: number; height: number }, textLeft: number, lineHeight: number | null) {
  const lh = Math.min(lineHeight ?? 26, block.height);
  return { top: block.top + Math.max(0, lh - 24) / 2, left: Math.min(block.left, textLeft) - 54 };
}
