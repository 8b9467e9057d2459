// Imports and exports where no native file dialog can open (the program
// serving a browser tab without a display): the back end answers `pick_paths`
// with the code "no_dialog", and from then on the browser's own file picker
// and download stand in. Picked files are uploaded in chunks into a staging
// folder of the data folder, and only what was staged there is handed to the
// import; an export is written to a staged file, read back in chunks and
// given to the browser as a download. The staging folder goes afterwards.
import { cmd, pickPaths, type PickRequest } from './api';
import { errCode } from './errors';

/** Bytes per upload or download call, well under the server's body limit. */
export const CHUNK_BYTES = 2 << 20;

let noDialog = false;
let chunkBytes = CHUNK_BYTES;

/** Forgets that no native dialog opens, and sets the chunk size (tests). */
export function resetBrowserFiles(chunk = CHUNK_BYTES) { noDialog = false; chunkBytes = chunk; }

/**
 * The native dialog's answer, or null where none can open. Any other error
 * is the dialog's own.
 */
async function nativePick(req: PickRequest): Promise<string[] | null> {
  if (noDialog) return null;
  try {
    const answer = await pickPaths(req);
    return Array.isArray(answer) ? answer : answer ? [answer as unknown as string] : [];
  } catch (e) {
    if (errCode(e) !== 'no_dialog') throw e;
    noDialog = true;
    return null;
  }
}

/** The browser's file picker for an open or folder request; [] when cancelled. */
export function chooseInBrowser(req: PickRequest): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.hidden = true;
    if (req.kind === 'folder') input.webkitdirectory = true;
    else {
      input.multiple = !!req.multiple;
      if (req.extensions?.length) input.accept = req.extensions.map((e) => '.' + e).join(',');
    }
    const end = (files: File[]) => { input.remove(); resolve(files); };
    input.addEventListener('change', () => end([...(input.files ?? [])]));
    input.addEventListener('cancel', () => end([]));
    document.body.append(input);
    input.click();
  });
}

export function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/** Where a file of the picker goes in the staging folder: its path inside the chosen folder, else its name. */
const stagedName = (f: File, folder: boolean) => (folder && f.webkitRelativePath) || f.name;

/** Uploads the files into a new staging folder; the staged paths are picked. */
async function stage(files: File[], folder: boolean): Promise<{ id: string; paths: string[] }> {
  const { id } = await cmd('stage_create');
  try {
    const roots: string[] = [];
    for (const f of files) {
      const name = stagedName(f, folder);
      const root = folder ? name.split('/')[0] : name;
      if (!roots.includes(root)) roots.push(root);
      let offset = 0;
      do {
        const part = new Uint8Array(await f.slice(offset, offset + chunkBytes).arrayBuffer());
        await cmd('stage_write', { id, name, offset, data: toBase64(part) });
        offset += part.length;
      } while (offset < f.size);
    }
    return { id, paths: await cmd('stage_pick', { id, names: roots }) };
  } catch (e) {
    await cmd('stage_remove', { id }).catch(() => {});
    throw e;
  }
}

export interface Picked {
  /** Empty when the user cancelled. */
  paths: string[];
  /** Removes what was staged for them (nothing for a native answer). */
  drop(): Promise<void>;
}

/**
 * The files or folder to import: the native dialog's paths or, where none can
 * open, the browser picker's files staged in the data folder. `uploading` is
 * told when an upload starts.
 */
export async function pickToImport(req: PickRequest, uploading?: () => void, choose = chooseInBrowser): Promise<Picked> {
  const native = await nativePick(req);
  if (native) return { paths: native, drop: async () => {} };
  const files = await choose(req);
  if (!files.length) return { paths: [], drop: async () => {} };
  uploading?.();
  const { id, paths } = await stage(files, req.kind === 'folder');
  return { paths, drop: () => cmd('stage_remove', { id }).then(() => {}, () => {}) };
}

export interface SaveTarget {
  /** What the export writes to. */
  path: string;
  /** What to tell the user it was saved as. */
  shown: string;
  /** Hands a staged file to the browser as a download (nothing for a native path). */
  deliver(): Promise<void>;
  /** Removes the staged file (nothing for a native path). */
  drop(): Promise<void>;
}

/** Reads a staged file in chunks. */
async function stagedBytes(id: string, name: string): Promise<Uint8Array<ArrayBuffer>[]> {
  const parts: Uint8Array<ArrayBuffer>[] = [];
  for (let offset = 0; ;) {
    const chunk = await cmd('stage_read', { id, name, offset, length: chunkBytes });
    const bytes = fromBase64(chunk.data);
    if (!bytes.length) break;
    parts.push(bytes);
    offset += bytes.length;
    if (offset >= chunk.size) break;
  }
  return parts;
}

function download(parts: Uint8Array<ArrayBuffer>[], name: string) {
  const url = URL.createObjectURL(new Blob(parts));
  // Clicked outside the document, where the handler that keeps links from
  // navigating the window does not see it.
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

/**
 * Where an export goes: the native save dialog's path or, where none can
 * open, a staged file that becomes a download of the name `req.name`; null
 * when the user cancelled.
 */
export async function pickSaveTarget(req: PickRequest): Promise<SaveTarget | null> {
  const native = await nativePick(req);
  if (native) return native[0] ? { path: native[0], shown: native[0], deliver: async () => {}, drop: async () => {} } : null;
  const name = req.name || 'export';
  const { id, path } = await cmd('stage_export', { name });
  return {
    path,
    shown: name,
    deliver: async () => download(await stagedBytes(id, name), name),
    drop: () => cmd('stage_remove', { id }).then(() => {}, () => {}),
  };
}
