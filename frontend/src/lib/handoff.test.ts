// The texts and payloads a page becomes when it is handed to another suite application.
import { describe, expect, it } from 'vitest';
import { chatText, handOffPayload, localIso, mailText, nextHour } from './handoff';

const MORE = '(the full page is in the attached file)';
const bytes = (s: string) => new TextEncoder().encode(s).length;

describe('mail text', () => {
  it.each([
    ['drops leading blanks, front matter and a heading that repeats the title',
      '\n\n---\ntags: [a]\n---\n\n# Plan\n\nFirst line', 'First line'],
    ['keeps a first heading that differs from the title', '# Other\nx', 'Other\n\nx'],
    ['turns headings into their text and a blank line', '## Goals\nShip it', 'Goals\n\nShip it'],
    ['indents fenced code and block equations by four blanks, untouched',
      'a\n```js\nconst **x** = 1;\n```\n$$\nE = mc^2\n$$', 'a\n    const **x** = 1;\n    E = mc^2'],
    ['halves leading blanks and marks lists and tasks',
      '- one\n    - two\n1. first\n- [ ] todo\n- [x] done', '• one\n  • two\n1. first\n☐ todo\n☑ done'],
    ['marks each quote level', '> said\n> > back', '│ said\n│ │ back'],
    ['draws thematic breaks and drops table separators', 'a\n\n---\n\n| A | B |\n|---|:-:|\n| 1 | **2** |', 'a\n\n────────────\n\nA  |  B\n1  |  2'],
    ['turns details into paragraphs with a marked summary', '<details>\n<summary>More</summary>\nhidden\n</details>', '▸ More\nhidden'],
    ['keeps web addresses beside their labels, the address alone when it is the label',
      '[site](https://a.example) [https://b.example](https://b.example) [](tel:123) [Ana](mailto:ana@x.es) [p](plumwick:page/1) <https://c.example>',
      'site (https://a.example) https://b.example tel:123 Ana (ana@x.es) p https://c.example'],
    ['removes marks, tags and images; keeps code spans and escapes',
      '**b** *i* ~~s~~ $x$ <u>u</u><span class="c">s</span> ![pic](a.png) `**kept**` \\*star\\*',
      'b i s x us pic `**kept**` \\*star\\*'],
    ['decodes entities and line-break tags', 'a&nbsp;b &lt;c&gt; &quot;d&quot; &amp;amp; &#233;&#x41;<br>e', 'a\u00a0b <c> "d" &amp; éA\ne'],
    ['leaves underscores inside words alone', 'snake_case_name and _it_', 'snake_case_name and it'],
    ['collapses long runs of blank lines', 'a\n\n\n\n\nb', 'a\n\nb'],
    ['rewrites mentions', 'hi @[Ana](user:u1), @[](user:u2), @[user](user:u3) see @[Plan](page:p1)', 'hi @Ana López, @Someone, @Someone see Plan'],
  ])('%s', (_, md, want) => {
    expect(mailText('Plan', md, { u1: 'Ana López' })).toBe(want);
  });

  it('normalises line ends', () => {
    expect(mailText('T', 'a\r\nb\rc')).toBe('a\nb\nc');
  });

  it.each([
    ['ASCII', 'x'.repeat(299) + '\n', 300_000 / 300],
    ['four-byte characters', '😀'.repeat(50) + '\n', 300_000 / 201],
  ])('cuts a long body of %s below the limit, ending in a line break and an ellipsis', (_, line, times) => {
    const text = mailText('T', line.repeat(Math.ceil(times)));
    expect(bytes(text)).toBeLessThanOrEqual(194_560);
    expect(bytes(text)).toBeGreaterThan(194_560 - 8);
    expect(text.endsWith('\n…')).toBe(true);
    expect(text.includes('\ufffd')).toBe(false);
  });
});

describe('chat text', () => {
  it.each([
    ['starts with the title in bold', 'Plan', '# Plan\nbody', '**Plan**\n\nbody'],
    ['makes headings bold and drops aside tags', 'T', '## Goals\n<aside>\nnote\n</aside>', '**T**\n\n**Goals**\nnote'],
    ['keeps the Markdown and code fences', 'T', '*x* [a](https://a.example)\n```\n# not a heading\n```', '**T**\n\n*x* [a](https://a.example)\n```\n# not a heading\n```'],
    ['has no title line without a title', '  ', 'a\n\n\n\nb', 'a\n\nb'],
    ['rewrites mentions', 'T', '@[Ana](user:u1) @[Bo](user:zz) @[Doc](page:1)', '**T**\n\n@Ana López @Bo Doc'],
  ])('%s', (_, title, md, want) => {
    expect(chatText(title, md, MORE, { u1: 'Ana López' })).toBe(want);
  });

  it.each([
    ['at the last line break before 12,000', 9_000, 9_000],
    ['at 12,000 when that break lies before 6,000', 5_000, 12_000],
  ])('cuts a 20,000-character text %s', (_, breakAt, cut) => {
    const md = 'a'.repeat(breakAt) + '\n' + 'b'.repeat(20_000 - breakAt - 1);
    const text = chatText('', md, MORE);
    expect(text).toBe(`${md.slice(0, cut)}\n\n… ${MORE}`);
  });
});

describe('hand-off payloads', () => {
  const out = { title: 'Plan\nQ3', md: '# Plan\nbody', path: '/data/link-out/plan.md' };
  const base = { id: 'p1', out, now: new Date(2026, 4, 7, 14, 20, 33), untitled: 'Untitled', more: MORE, tzid: 'Europe/Madrid' };

  it('starts the calendar event at the next full hour, for one hour, in local time', () => {
    const [start, end] = nextHour(base.now);
    expect([start.getHours(), start.getMinutes(), end.getHours()]).toEqual([15, 0, 16]);
    const p = handOffPayload('calendar.create', base);
    expect(p.start).toMatch(/^2026-05-07T15:00:00[+-]\d\d:\d\d$/);
    expect(p.end).toMatch(/^2026-05-07T16:00:00[+-]\d\d:\d\d$/);
    expect(p).toMatchObject({ title: 'Plan\nQ3', tzid: 'Europe/Madrid', description: '', url: 'plumwick:page/p1', source: { kind: 'other', link: 'plumwick:page/p1' } });
    expect(handOffPayload('calendar.create', { ...base, out: { ...out, title: '' }, tzid: undefined })).not.toHaveProperty('tzid');
    expect(handOffPayload('calendar.create', { ...base, out: { ...out, title: '' } }).title).toBe('Untitled');
  });

  it('writes the local offset as sign, hours and minutes', () => {
    const d = new Date(2026, 0, 1, 9, 0);
    const off = -d.getTimezoneOffset();
    const sign = off < 0 ? '-' : '+';
    const hh = String(Math.floor(Math.abs(off) / 60)).padStart(2, '0');
    const mm = String(Math.abs(off) % 60).padStart(2, '0');
    expect(localIso(d)).toBe(`2026-01-01T09:00:00${sign}${hh}:${mm}`);
  });

  it('sends mail with a one-line subject and the page attached', () => {
    const p = handOffPayload('mail.compose', { ...base, out: { ...out, title: 'x'.repeat(1200) } });
    expect((p.subject as string).length).toBe(998);
    expect(handOffPayload('mail.compose', base)).toMatchObject({
      subject: 'Plan Q3', attachments: [{ name: 'plan.md', mime: 'text/markdown', path: '/data/link-out/plan.md' }],
      source: { kind: 'other', link: 'plumwick:page/p1' },
    });
    expect(handOffPayload('mail.compose', { ...base, out: { ...out, path: '' } }).attachments).toEqual([{ name: 'page.md', mime: 'text/markdown', path: '' }]);
  });

  it('shares in a chat as Markdown with the page link', () => {
    expect(handOffPayload('talk.share', { ...base, out: { ...out, title: '  Plan  ' } })).toMatchObject({
      title: 'Plan', format: 'markdown', link: 'plumwick:page/p1', text: '**Plan**\n\nbody',
    });
  });
});
