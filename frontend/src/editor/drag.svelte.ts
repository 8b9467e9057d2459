// Dragging blocks by their grip, dropping files on blocks, and the block menu.

import { msg } from '../lib/i18n.svelte';
import { actions, insertFiles, store } from './editor.svelte';
import { dropZone, type DropZone } from './menus';
import { documentOrder, dropPlace, isText } from './model';
import { menuAt, type MenuItem } from '../lib/overlay.svelte';

export const BLOCK_DRAG_MIME = 'application/x-plumwick-block';

export const drag = $state({ ids: [] as string[], over: '', zone: '' as DropZone | '' });

/** The blocks a handle acts on: the selection when the block is part of it, else the block. */
function targets(id: string): string[] {
  const sel = store.page.selected;
  const view = store.view;
  if (sel.includes(id) && sel.length > 1 && view) {
    const order = documentOrder(view);
    return [...sel].sort((a, b) => order.indexOf(a) - order.indexOf(b));
  }
  return [id];
}

export function startDrag(e: DragEvent, id: string, from = e.currentTarget as HTMLElement) {
  const ids = targets(id);
  drag.ids = ids;
  if (!e.dataTransfer) return;
  e.dataTransfer.setData(BLOCK_DRAG_MIME, ids.join(','));
  e.dataTransfer.effectAllowed = 'move';
  const el = from.closest('[data-block]');
  if (el) e.dataTransfer.setDragImage(el, 20, 14);
}

const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');

export function onBlockDragOver(e: DragEvent, id: string, t: string, el = e.currentTarget as HTMLElement) {
  const files = hasFiles(e);
  if (!files && !drag.ids.length) return;
  e.preventDefault();
  e.stopPropagation();
  if (!files && drag.ids.includes(id)) { drag.over = ''; return; }
  const r = el.getBoundingClientRect();
  let zone = dropZone(t, r, e.clientX, e.clientY);
  if (files && zone === 'inside') zone = 'after';
  drag.over = id;
  drag.zone = zone;
  if (e.dataTransfer) e.dataTransfer.dropEffect = files ? 'copy' : 'move';
}

export async function onBlockDrop(e: DragEvent, id: string) {
  const view = store.view;
  const zone = drag.zone;
  const ids = drag.ids;
  Object.assign(drag, { ids: [], over: '', zone: '' });
  if (!view || !zone) return;
  e.preventDefault();
  e.stopPropagation();
  const files = Array.from(e.dataTransfer?.files ?? []);
  if (files.length) {
    if (zone === 'before') {
      await insertFiles(null, files, dropPlace(view, [], id, 'before') ?? undefined);
    } else await insertFiles(id, files);
    return;
  }
  const place = dropPlace(view, ids, id, zone);
  if (place) await actions.moveTo(ids, place.parent, place.after);
}

const TURN_TYPES = ['p', 'h1', 'h2', 'h3', 'ul', 'ol', 'todo', 'toggle', 'quote', 'callout', 'code'];
const COLORS = ['default', 'gray', 'brown', 'orange', 'yellow', 'green', 'blue', 'purple', 'pink', 'red'];

export function openBlockMenu(e: MouseEvent, id: string) {
  const ids = targets(id);
  actions.selectBlocks(ids);
  const b = store.blk(id);
  const items: MenuItem[] = [];
  if (b && (isText(b) || b.t === 'code')) {
    const turn: MenuItem[] = TURN_TYPES.map((t) => ({
      label: msg(`blk_t_${t === 'p' ? 'text' : t}`), icon: b.t === t ? 'checkmark' : '',
      run: () => void actions.busyRun(async () => { for (const x of ids) await actions.turnInto(x, t); }),
    }));
    const color = (c: string) => () => void store.structOp(ids.map((x) => ({ op: 'color', b: x, c })));
    const colors: MenuItem[] = [{ label: msg('blk_color_text') }];
    for (const c of COLORS) colors.push({ label: msg(`blk_color_${c}`), run: color(c) });
    colors.push({ sep: true }, { label: msg('blk_color_bg') });
    for (const c of COLORS.slice(1)) colors.push({ label: msg('blk_color_bg_named', msg(`blk_color_${c}`)), run: color(`${c}_bg`) });
    items.push({ label: msg('blk_menu_turn_into'), sub: turn }, { label: msg('blk_menu_color'), sub: colors }, { sep: true });
  }
  items.push(
    { label: msg('tree_duplicate'), key: 'Ctrl+D', run: () => void actions.duplicate(ids) },
    { label: msg('blk_move_up'), key: 'Ctrl+Shift+↑', run: () => void actions.moveBy(ids, -1) },
    { label: msg('blk_move_down'), key: 'Ctrl+Shift+↓', run: () => void actions.moveBy(ids, 1) },
    { sep: true },
    { label: msg('blk_delete'), key: 'Del', danger: true, run: () => void actions.deleteBlocks(ids) },
  );
  menuAt(e.clientX, e.clientY, items);
}
