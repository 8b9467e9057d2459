import { afterEach, describe, expect, it } from 'vitest';
import { byteSize, dayLabel, duration, isoDay, timeAgo } from './format';
import { buildQuery, buildRows, groupOf, highlight, LatestSearch, rowKeys, rowsToDraw, scopeHits, type CmdRow } from './palette';
import { laterToday, nextWeekAtNine, parsePicked, pickInitial, previewLines, suggestionProblem, tomorrowAtNine, validEmail } from './dialogs';
import { diagnostics, filterByTitle, greeting, helpSegment, helpUrl, matchTabs, noticeLine, noticePlace, noticeQuote, type Notice } from './views';
import { loadLanguage } from './i18n.svelte';
import type { SearchHit } from './api';

afterEach(() => loadLanguage('en'));

const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

describe('locale formatting', () => {
  it('words the time since an edit', () => {
    const now = local(2026, 6, 10, 12);
    expect(timeAgo(now - 30_000, false, now)).toBe('Just now');
    expect(timeAgo(now - 5 * 60_000, true, now)).toBe('Edited 5 min ago');
    expect(timeAgo(now - 60 * 60_000, false, now)).toBe('1 hour ago');
    expect(timeAgo(now - 3 * 3600_000, true, now)).toBe('Edited 3 hours ago');
    expect(timeAgo(local(2026, 3, 2), true, now)).toBe('Edited Mar 2');
    expect(timeAgo(local(2025, 3, 2), false, now)).toBe('Mar 2, 2025');
  });
  it('labels days relative to today and keeps texts without a date', () => {
    const now = new Date(2026, 0, 31, 23, 30);
    expect(dayLabel('2026-01-31', undefined, now)).toBe('Today');
    expect(dayLabel('2026-02-01', '09:00', now)).toBe('Tomorrow 09:00');
    expect(dayLabel('2026-01-30', undefined, now)).toBe('Yesterday');
    expect(dayLabel('someday', undefined, now)).toBe('someday');
    expect(isoDay(new Date(2026, 2, 5))).toBe('2026-03-05');
  });
  it('formats sizes and durations', () => {
    expect([byteSize(1000), byteSize(1536), byteSize(15360), byteSize(5 * 1024 ** 3), byteSize(3 * 1024 ** 4)])
      .toEqual(['1000 B', '1.5 KB', '15 KB', '5.0 GB', '3,072 GB']);
    expect([duration(0), duration(65.4), duration(-3), duration(3599.6)]).toEqual(['0:00', '1:05', '0:00', '60:00']);
  });
});

describe('palette', () => {
  const hit = (id: string, title: string, snippet = ''): SearchHit => ({ page: { id, title }, snippet, path: ['Top', 'Mid'] });
  const cmd = (id: string, label: string, app?: string): CmdRow => ({ k: 'cmd', id, label, icon: 'add', app, run: () => {} });
  const create = (t: string): CmdRow => cmd('create', `New page in “${t}”`);

  it('adds the notebook filter without its quotes, then the voice filter', () => {
    expect(buildQuery('  plan ', null, 'all')).toBe('plan');
    expect(buildQuery('plan', { title: 'My "big" book' }, 'voice')).toBe('plan in:"My big book" has:audio');
  });
  it('keeps title or body hits by scope', () => {
    const hits = [hit('a', 'Plan B'), hit('b', 'Other', 'the plan')];
    expect(scopeHits(hits, 'PLAN', 'pages').map((h) => h.page.id)).toEqual(['a']);
    expect(scopeHits(hits, 'plan', 'content').map((h) => h.page.id)).toEqual(['b']);
    expect(scopeHits(hits, 'plan', 'voice')).toHaveLength(2);
  });
  it('orders title hits first, then the create row, then matching and application commands', () => {
    const rows = buildRows('plan', [hit('b', 'Other', 'plan'), hit('a', 'Plan'), hit('c', 'Plans')], [],
                           [cmd('theme', 'Switch to dark theme'), cmd('p', 'Planner'), cmd('mail', 'Send by email', 'mail')], create);
    expect(rows.map((r) => (r.k === 'page' ? r.p.id : r.id))).toEqual(['a', 'c', 'b', 'create', 'p', 'mail']);
    expect(rows.map(groupOf).slice(0, 4)).toEqual(['n10_k_pages', 'n10_k_pages', 'n10_k_in_content', 'n10_k_actions']);
    expect(buildRows('zzz', [], [], [], create).map((r) => (r.k === 'cmd' ? r.id : ''))).toEqual(['create']);
  });
  it('shows recent pages then every command for an empty text', () => {
    const rows = buildRows(' ', [], [{ id: 'r', title: 'R' }], [cmd('x', 'X')], create);
    expect(rows.map(groupOf)).toEqual(['nd_k_recent', 'n10_k_actions']);
  });
  it('marks query words as parts, never as markup', () => {
    expect(highlight('<b>Plan</b> a plan', 'plan a in:x')).toEqual([
      { t: '<b>', m: false }, { t: 'Plan', m: true }, { t: '</b> a ', m: false }, { t: 'plan', m: true },
    ]);
    expect(highlight('a+b (c)', 'a+b (c)')).toEqual([{ t: 'a+b', m: true }, { t: ' ', m: false }, { t: '(c)', m: true }]);
  });
  it('keys each row by its page or command, unique when a page comes twice', () => {
    const rows = buildRows('plan', [hit('a', 'Plan'), hit('b', 'Plan b'), hit('a', 'Plan')], [], [cmd('p', 'Planner')], create);
    expect(rowKeys(rows)).toEqual(['p:a', 'p:b', 'p:a#1', 'c:create', 'c:p']);
  });
  it('draws the rows a list can show, down to the highlighted one, and a margin', () => {
    expect(rowsToDraw(320, 0)).toBe(14);
    expect(rowsToDraw(320, 45)).toBe(50);
    expect(rowsToDraw(0, 0)).toBe(5);
  });
  it('runs one search at a time and sends only the newest query typed meanwhile', async () => {
    const sent: string[] = [];
    const answers: (() => void)[] = [];
    const shown: [string, string | null][] = [];
    const s = new LatestSearch<string, string>((q) => {
      sent.push(q);
      return new Promise((resolve, reject) => answers.push(() => (q === 'bad' ? reject(new Error('no')) : resolve(q.toUpperCase()))));
    }, (q, r) => shown.push([q, r]));
    const settle = () => new Promise((r) => setTimeout(r, 0));
    s.ask('h');
    s.ask('ha');
    s.ask('har');
    expect(sent).toEqual(['h']);
    answers.shift()!();
    await settle();
    // The answer for "h" is stale: "har" is sent instead of showing it.
    expect(sent).toEqual(['h', 'har']);
    expect(shown).toEqual([]);
    answers.shift()!();
    await settle();
    expect(shown).toEqual([['har', 'HAR']]);
    // A failed search shows as none; a dropped one shows nothing.
    s.ask('bad');
    answers.shift()!();
    await settle();
    expect(shown.at(-1)).toEqual(['bad', null]);
    s.ask('x');
    s.drop();
    answers.shift()!();
    await settle();
    expect(shown).toHaveLength(2);
    s.ask('y');
    answers.shift()!();
    await settle();
    expect(shown.at(-1)).toEqual(['y', 'Y']);
  });
});

describe('reminders', () => {
  it('computes the quick choices in local time', () => {
    const late = local(2026, 5, 10, 22, 30);
    expect(laterToday(late)).toBe(local(2026, 5, 11, 1, 30));
    expect(tomorrowAtNine(late)).toBe(local(2026, 5, 11, 9));
    expect(nextWeekAtNine(local(2026, 12, 28, 8))).toBe(local(2027, 1, 4, 9));
    expect(pickInitial(local(2026, 12, 31, 0, 5))).toBe('2027-01-01 09:00');
  });
  it('reads a picked date and time, refusing invalid ones', () => {
    expect(parsePicked('2026-07-01 14:05')).toBe(local(2026, 7, 1, 14, 5));
    for (const bad of ['2026-02-30 10:00', '2026-07-01', 'tomorrow', '2026-07-01 25:00']) expect(parsePicked(bad)).toBeNull();
  });
});

describe('suggestion box', () => {
  it.each([
    ['ab ', '', 'n16_too_short'], ['fine text', '', null], ['fine text', 'me@example.org', null],
    ['fine text', 'me@example.o', 'n16_bad_email'], ['fine text', 'a b@example.org', 'n16_bad_email'],
    ['fine text', '<me>@example.org', 'n16_bad_email'], ['fine text', 'me@sub.example.org', null],
  ])('%j / %j', (text, email, want) => {
    expect(suggestionProblem(text, email)).toBe(want);
  });
  it('limits the local part to 64 characters', () => {
    expect(validEmail('a'.repeat(64) + '@x.org')).toBe(true);
    expect(validEmail('a'.repeat(65) + '@x.org')).toBe(false);
  });
});

describe('version preview', () => {
  it('writes blocks depth first with their marks', () => {
    const lines = previewLines({
      roots: ['h', 'l', 'd', 'x'],
      blocks: {
        h: { type: 'h1', text: 'Title' }, l: { type: 'ul', text: 'item', children: ['t'] },
        t: { type: 'todo', text: 'done', checked: true }, d: { type: 'divider' }, x: { type: 'text', text: '' },
      },
    });
    expect(lines).toEqual(['TITLE', '• item', '  ☑ done', '———']);
  });
});

describe('views', () => {
  it.each([[11, 'Good morning, Ana'], [12, 'Good afternoon, Ana'], [19, 'Good afternoon, Ana'], [20, 'Good evening, Ana']])(
    'greets at %i', (hour, text) => { expect(greeting(hour, 'Ana María')).toBe(text); });
  it('reads "Home" without a name', () => { expect(greeting(9, '  ')).toBe('Home'); });

  it('names the sender by name, user name or "Someone"', () => {
    expect(noticeLine({ id: '1', read: false, at: 0, from: { username: 'ana' }, payload: { t: 'mention' } })).toBe('@ana mentioned you');
    expect(noticeLine({ id: '1', read: false, at: 0, from: null, payload: { t: 'reply' } })).toBe('Someone replied');
    expect(noticeLine({ id: '1', read: false, at: 0, from: { name: 'Bo' }, payload: { t: 'whatever' } })).toBe('Bo shared a page with you');
  });
  it('words an invitation as one sentence with the sender and the team or page it carries', async () => {
    const invite = (from: Notice['from'], payload: object): Notice => ({ id: '1', read: false, at: 0, verified: false, from, payload: { t: 'invite', ...payload } });
    const cases: [Notice, string, string][] = [
      // The sender is not known to this account yet: the notice's own name.
      [invite({ userId: 'u', name: '' }, { name: 'Ana', username: 'ana', text: 'Garden', doc: null }), 'Ana invited you to Garden', 'Ana vous a invité à rejoindre Garden'],
      [invite({ userId: 'u' }, { name: null, username: 'ana', text: 'Seeds', doc: 'p1' }), '@ana invited you to Seeds', '@ana vous a invité à rejoindre Seeds'],
      [invite({ userId: 'u', name: 'Ana M.' }, { name: 'Ana', text: '  ' }), 'Ana M. invited you', 'Ana M. vous a invité'],
      [invite(null, {}), 'Someone invited you', 'Quelqu’un vous a invité'],
    ];
    for (const [n, en] of cases) {
      expect(noticeLine(n)).toBe(en);
      // The invitation names its place itself, and its title is no quote.
      expect(noticePlace(n, 'Untitled')).toBe('');
      expect(noticeQuote(n)).toBe('');
    }
    await loadLanguage('fr');
    for (const [n, , fr] of cases) expect(noticeLine(n)).toBe(fr);
  });
  it('names the page of a notice only when its title is known', () => {
    const n: Notice = { id: '1', read: false, at: 0, payload: { t: 'mention', doc: 'p', text: 'look' } };
    expect(noticePlace(n, 'Plan')).toBe('in Plan');
    expect(noticePlace(n, '')).toBe('');
    expect(noticePlace({ ...n, payload: { t: 'mention' } }, 'Plan')).toBe('');
    expect(noticeQuote(n)).toBe('look');
  });
  it('filters trash entries by title ignoring case', () => {
    expect(filterByTitle([{ title: 'Alpha' }, { title: 'beta' }, {}], 'ALP')).toEqual([{ title: 'Alpha' }]);
  });
  it('finds settings tabs by label', () => {
    expect(matchTabs('sync').map((t) => t.id)).toEqual(['sync']);
    expect(matchTabs('zzz')).toEqual([]);
  });
  it.each([['en', ''], ['es', 'es'], ['es-MX', 'es-mx'], ['pt-PT', 'pt-pt'], ['pt-BR', 'pt-br'], ['nb', 'no'],
           ['zh-TW', 'zh-hant'], ['zh-CN', 'zh-hans'], ['ja', 'ja'], ['id', 'id'], ['xx', '']])('help segment %s', (lang, seg) => {
    expect(helpSegment(lang)).toBe(seg);
  });
  it('builds help addresses with the Spanish guide for Spanish', () => {
    expect(helpUrl('settings', 'faq', 'en')).toMatch(/\/guide\/settings#faq$/);
    expect(helpUrl('sync', undefined, 'es-MX')).toMatch(/\/es-mx\/guia\/sincronizacion$/);
  });
  it('writes six diagnostic lines', () => {
    const text = diagnostics({ version: '1.2.0', os: 'linux', keyring: 'secret-service', dataDir: '/d', startupMs: 420 }, 2, { state: 'idle' });
    expect(text.split('\n')).toEqual(['Plumwick 1.2.0 (linux)', 'accounts: 2', 'keyring: secret-service', 'data: /d',
                                      'startup: 420 ms', 'sync: {"state":"idle"}']);
  });
});
