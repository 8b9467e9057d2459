import { afterEach, describe, expect, it } from 'vitest';
import type { RefusedPage, SyncStatus } from './api';
import { loadLanguage, msg } from './i18n.svelte';
import { offersCopy, pageNotices, refusedWhy, unsyncedWhy } from './syncnotice';

afterEach(() => loadLanguage('en'));

const refused = (reason: string, code?: string): RefusedPage => ({ page: 'p', space: 's', title: 'Plan', reason, code, changes: 2 });

describe('sync notices', () => {
  it('maps each refusal code to its reason, mended ones without the copy offer', () => {
    const cases: [RefusedPage, string, boolean][] = [
      [refused('role_forbidden: role does not allow this', 'role_forbidden'), 'sync_why_no_right', true],
      [refused('forbidden'), 'sync_why_no_right', true],  // a status without the code member: the reason's word
      [refused('unknown_doc: document is not registered in this space', 'unknown_doc'), 'sync_why_moved', false],
      [refused('doc_deleted', 'doc_deleted'), 'sync_why_moved', false],
      [refused('too_large: change too large', 'too_large'), 'sync_why_too_large', true],
      [refused('conflict: another change has this actor and counter', 'conflict'), 'sync_why_other', true],
      [refused('', ''), 'sync_why_other', true],
    ];
    expect(cases.map(([r]) => [refusedWhy(r), offersCopy(r)])).toEqual(cases.map(([, why, copy]) => [why, copy]));
    const unsynced = (code?: string) => unsyncedWhy({ space: 's', doc: 'p', reason: 'x', code });
    expect(['change_missing', 'change_invalid', 'author_may_not_write', 'something_new', undefined].map(unsynced))
      .toEqual(['sync_why_missing', 'sync_why_invalid', 'sync_why_not_writer', 'sync_why_invalid', 'sync_why_invalid']);
  });

  it('gives a page its own notices, refused edits first, and none to other pages', () => {
    const status: SyncStatus = {
      state: 'idle',
      refused: [refused('role_forbidden', 'role_forbidden'), { ...refused('unknown_doc', 'unknown_doc'), page: 'q' }],
      unsynced: [{ space: 's', doc: 'p', reason: 'a change of it does not verify: bad signature', code: 'change_invalid' }],
    };
    expect(pageNotices(status, 'p')).toEqual([
      { kind: 'refused', why: 'sync_why_no_right', copy: true, changes: 2 },
      { kind: 'unsynced', why: 'sync_why_invalid' },
    ]);
    expect(pageNotices(status, 'q')).toEqual([{ kind: 'refused', why: 'sync_why_moved', copy: false, changes: 2 }]);
    expect(pageNotices(status, 'other')).toEqual([]);
    expect(pageNotices({ state: 'idle' }, 'p')).toEqual([]);
    expect(pageNotices(undefined, 'p')).toEqual([]);
  });

  it('words each notice in the interface language', async () => {
    expect(msg('sync_notice_refused', msg('sync_why_no_right')))
      .toBe('The last edits of this page could not be sent: you may no longer edit in this space. They stay on this device.');
    await loadLanguage('de');
    expect(msg('sync_notice_unsynced', msg('sync_why_missing')))
      .toBe('Diese Seite konnte nicht mit den anderen Geräten abgeglichen werden: eine Änderung von einem anderen Gerät ist nie angekommen.');
  });
});
