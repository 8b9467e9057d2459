// Which road an import or export takes: the native dialog's paths, or, when
// the back end says no dialog can open, the browser's picker and download
// through a staging folder.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fromBase64, pickSaveTarget, pickToImport, resetBrowserFiles, toBase64 } from './browserfiles';
import type { PickRequest } from './api';
import { backend } from './test_backend';

const noDialog = () => { throw { code: 'no_dialog', message: 'no hay pantalla para los diálogos de fichero' }; };
const names = (calls: [string, any][]) => calls.map(([n]) => n);
const open: PickRequest = { kind: 'open', purpose: 'attach', title: 'Import', multiple: true, extensions: ['md'] };
const folder: PickRequest = { kind: 'folder', purpose: 'attach', title: 'Folder' };

function file(text: string | Uint8Array, name: string, relative = '') {
  const f = new File([text as BlobPart], name);
  if (relative) Object.defineProperty(f, 'webkitRelativePath', { value: relative });
  return f;
}

/** A back end keeping staged bytes, as the staging commands do. */
function stagingBackend(pick: (args: any) => unknown) {
  const staged = new Map<string, Uint8Array>();
  const calls = backend({
    pick_paths: pick,
    stage_create: () => ({ id: 'f'.repeat(32) }),
    stage_write: ({ name, offset, data }) => {
      const old = staged.get(name) ?? new Uint8Array();
      if (old.length !== offset) throw { code: 'conflict', message: 'out of order' };
      const add = fromBase64(data);
      const next = new Uint8Array(old.length + add.length);
      next.set(old);
      next.set(add, old.length);
      staged.set(name, next);
      return null;
    },
    stage_pick: ({ names: list }) => list.map((n: string) => `/data/staging/${'f'.repeat(32)}/${n}`),
    stage_export: ({ name }) => ({ id: 'e'.repeat(32), path: `/data/staging/${'e'.repeat(32)}/${name}` }),
    stage_read: ({ name, offset, length }) => {
      const all = staged.get(name) ?? new Uint8Array();
      return { data: toBase64(all.subarray(offset, offset + length)), size: all.length };
    },
  });
  return { calls, staged };
}

// Small chunks, so that a few bytes already take several calls.
const CHUNK = 5;
beforeEach(() => resetBrowserFiles(CHUNK));
afterEach(() => vi.restoreAllMocks());

describe('import', () => {
  it('keeps the native dialog where one opens', async () => {
    const calls = backend({ pick_paths: () => ['/home/u/a.md'] });
    const choose = vi.fn();
    const picked = await pickToImport(open, undefined, choose);
    expect(picked.paths).toEqual(['/home/u/a.md']);
    expect(choose).not.toHaveBeenCalled();
    expect(names(calls)).toEqual(['pick_paths']);
  });

  it('shows any other failure of the dialog', async () => {
    backend({ pick_paths: () => { throw { code: 'io', message: 'boom' }; } });
    const choose = vi.fn();
    await expect(pickToImport(open, undefined, choose)).rejects.toMatchObject({ code: 'io' });
    expect(choose).not.toHaveBeenCalled();
  });

  it.each([
    { what: 'files', req: open, files: [file('# A\n', 'a.md'), file('', 'empty.md')],
      written: { 'a.md': '# A\n', 'empty.md': '' }, roots: ['a.md', 'empty.md'] },
    { what: 'a folder', req: folder,
      files: [file('# A\n', 'a.md', 'Notes/a.md'), file('# B\n', 'b.md', 'Notes/sub/b.md')],
      written: { 'Notes/a.md': '# A\n', 'Notes/sub/b.md': '# B\n' }, roots: ['Notes'] },
  ])('stages $what from the browser picker when no dialog opens', async ({ req, files, written, roots }) => {
    const { calls, staged } = stagingBackend(noDialog);
    const uploading = vi.fn();
    const picked = await pickToImport(req, uploading, async () => files);
    expect(uploading).toHaveBeenCalledOnce();
    expect(Object.fromEntries([...staged].map(([k, v]) => [k, new TextDecoder().decode(v)]))).toEqual(written);
    expect(calls.find(([n]) => n === 'stage_pick')?.[1].names).toEqual(roots);
    expect(picked.paths).toEqual(roots.map((r) => `/data/staging/${'f'.repeat(32)}/${r}`));
    await picked.drop();
    expect(calls.at(-1)).toEqual(['stage_remove', { id: 'f'.repeat(32) }]);
    // Known now: the next pick goes to the browser at once.
    calls.length = 0;
    await pickToImport(req, undefined, async () => []);
    expect(names(calls)).toEqual([]);
  });

  it('sends a large file in bounded chunks, in order', async () => {
    const { calls, staged } = stagingBackend(noDialog);
    const big = new Uint8Array(2 * CHUNK + 5).map((_, i) => i % 251);
    await pickToImport(open, undefined, async () => [file(big, 'big.md')]);
    const writes = calls.filter(([n]) => n === 'stage_write').map(([, a]) => a.offset);
    expect(writes).toEqual([0, CHUNK, 2 * CHUNK]);
    expect(staged.get('big.md')).toEqual(big);
  });

  it('removes the staging folder when an upload fails', async () => {
    const calls = backend({ pick_paths: noDialog, stage_create: () => ({ id: 'x' }), stage_write: () => { throw { code: 'bad_request', message: 'nombre no válido' }; } });
    await expect(pickToImport(open, undefined, async () => [file('x', 'a.md')])).rejects.toMatchObject({ code: 'bad_request' });
    expect(calls.at(-1)).toEqual(['stage_remove', { id: 'x' }]);
  });

  it('does nothing when the browser picker is cancelled', async () => {
    const calls = backend({ pick_paths: noDialog });
    expect((await pickToImport(open, undefined, async () => [])).paths).toEqual([]);
    expect(names(calls)).toEqual(['pick_paths']);
  });
});

describe('export', () => {
  const save: PickRequest = { kind: 'save', purpose: 'save', title: 'Save', name: 'Top.md' };

  it('writes to the native path, or none when cancelled', async () => {
    backend({ pick_paths: () => ['/home/u/Top.md'] });
    const target = await pickSaveTarget(save);
    expect(target?.path).toBe('/home/u/Top.md');
    expect(target?.shown).toBe('/home/u/Top.md');
    backend({ pick_paths: () => [] });
    expect(await pickSaveTarget(save)).toBeNull();
  });

  it('downloads the staged file in the browser when no dialog opens', async () => {
    const { calls, staged } = stagingBackend(noDialog);
    const target = await pickSaveTarget(save);
    expect(target?.path).toBe(`/data/staging/${'e'.repeat(32)}/Top.md`);
    expect(target?.shown).toBe('Top.md');
    const bytes = new Uint8Array(CHUNK + 3).map((_, i) => i % 7);
    staged.set('Top.md', bytes);
    let blob: Blob | null = null;
    URL.createObjectURL = vi.fn((b: Blob) => { blob = b; return 'blob:x'; });
    URL.revokeObjectURL = vi.fn();
    const clicked = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      expect(this.download).toBe('Top.md');
      expect(this.href).toBe('blob:x');
    });
    await target!.deliver();
    expect(clicked).toHaveBeenCalledOnce();
    expect(new Uint8Array(await blob!.arrayBuffer())).toEqual(bytes);
    expect(calls.filter(([n]) => n === 'stage_read').map(([, a]) => a.offset)).toEqual([0, CHUNK]);
    await target!.drop();
    expect(calls.at(-1)).toEqual(['stage_remove', { id: 'e'.repeat(32) }]);
  });
});
