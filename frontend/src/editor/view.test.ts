import { describe, expect, it } from 'vitest';
import { attachmentSpec, attUrl, encodeWave, isExecutable, safeFileName, waveBars } from '../lib/attachments';
import { CODE_LANGUAGES, codeLanguage, highlightCode, languageName } from './code';
import css from './code.css?raw';
import { dropZone, INSERT_ITEMS, listBlocks, placeFormatBar, placeInsertMenu, typedDay } from './menus';
import en from '../i18n/en';
import { domToOffset, offsetToDom, richToHtml, typeset, type RenderCtx } from './render';
import { changePlace, specs, textOrder, type ViewRecord } from './model';

const ctx: RenderCtx = { pageTitle: () => null, pageIcon: () => null, userName: () => null, dateLabel: (d) => d };
const evil = '<img src=x onerror="window.pwned=1">';

describe('field markup', () => {
  it('escapes every text from the page, link targets included, and refuses script links', () => {
    const html = richToHtml([
      { t: evil, m: { bold: true, link: 'javascript:alert(1)' } },
      { t: 'ok', m: { link: 'https://a.b/?q="x"' } },
      { e: { m: 'eq', tex: '\\frac{' + evil } },
      { e: { m: 'page', id: evil } },
    ], { ...ctx, pageTitle: () => evil });
    const div = document.createElement('div');
    div.innerHTML = html;
    expect(div.querySelector('img')).toBeNull();
    expect(div.querySelectorAll('a')[0].hasAttribute('href')).toBe(false);
    expect(div.querySelectorAll('a')[1].getAttribute('href')).toBe('https://a.b/?q="x"');
    expect(div.textContent).toContain(evil);
  });

  it('nests marks innermost first: code, bold, italic, underline, strike, then colour, then link', () => {
    const html = richToHtml([{ t: 'x', m: { code: true, bold: true, italic: true, underline: true, strike: true, color: 'red', bg: 'blue_bg', link: 'https://l' } }], ctx);
    expect(html).toBe('<a href="https://l" data-href="https://l" rel="noopener noreferrer"><span class="tc-red bg-blue"><s><u><em><strong><code>x</code></strong></em></u></s></span></a>');
  });

  it('maps offsets through chips and the trailing line break, both ways', () => {
    const div = document.createElement('div');
    div.innerHTML = richToHtml([{ t: 'ab', m: { bold: true } }, { e: { m: 'user', id: 'u' } }, { t: 'c\n' }], ctx);
    expect(div.lastElementChild?.tagName).toBe('BR');
    for (let off = 0; off <= 5; off++) {
      const p = offsetToDom(div, off);
      expect(domToOffset(div, p.node, p.offset)).toBe(off);
    }
    const empty = document.createElement('div');
    empty.innerHTML = richToHtml([], ctx);
    expect(domToOffset(empty, empty, 1)).toBe(0);
  });

  it('typesets without trusting the formula and shows failures as escaped text', () => {
    const html = typeset('\\href{javascript:alert(1)}{x}', true);
    expect(html).not.toContain('javascript:');
    expect(typeset('', false)).toContain('katex');
  });
});

describe('code blocks', () => {
  it('maps aliases and names languages; unknown ones stay plain and named as written', () => {
    expect(codeLanguage('Py')).toBe('python');
    expect(languageName('py')).toBe('Python');
    expect(languageName('html')).toBe('HTML');
    expect(languageName('brainfork')).toBe('brainfork');
    expect(languageName(null)).toBeNull();
    expect(highlightCode('<b>', 'brainfork')).toBe('&lt;b&gt;');
    expect(highlightCode('x = "<b>"', 'py')).toContain('hljs-string');
    expect(highlightCode('x = "<b>"', 'py')).not.toContain('<b>');
  });

  // A few lines of each listed language, with its keywords, strings, numbers and comments.
  const SAMPLES: Record<string, string> = {
    bash: 'if [ -f "$f" ]; then echo $HOME; fi # done',
    c: '#include <stdio.h>\nint main(void) { return printf("%d", 42); } // end',
    cpp: 'template <class T> struct Box { static constexpr int n = 3; }; // end',
    csharp: 'public class A { string s = "x"; int n = 4; } // end',
    css: '.box > a:hover { color: #fff; margin: 4px !important; }',
    diff: '--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new',
    dockerfile: 'FROM debian:12\nRUN apt-get update # deps',
    go: 'package main\nfunc main() { fmt.Println("hi", 42) } // end',
    html: '<a href="/x" class="y">link</a><!-- note -->',
    ini: '[server]\nport = 8080\nname = "plum" ; note',
    java: 'public final class A { private int n = 42; String s = "x"; } // end',
    javascript: 'const f = async (x) => { return `v${x}` + 42; }; // end',
    json: '{ "a": [1, true, null], "b": "x" }',
    kotlin: 'fun main() { val s: String = "x"; println(42) } // end',
    markdown: '# Title\n\n- *item* and **bold** with `code` and [a](http://x)',
    php: '<?php function f($x) { return "v" . 42; } // end',
    powershell: 'function Get-X { param($a) Write-Host "hi" 42 } # end',
    python: 'def f(x):\n    return "v" + str(42)  # end',
    ruby: 'def f(x)\n  puts "v#{x}", 42 # end\nend',
    rust: 'fn main() { let s: &str = "x"; println!("{}", 42); } // end',
    sql: "SELECT name, COUNT(*) FROM t WHERE id = 42 AND s = 'x'; -- end",
    swift: 'func f(x: Int) -> String { let s = "v"; return s } // end',
    typescript: 'interface A { n: number } const a: A = { n: 42 }; // end',
    xml: '<?xml version="1.0"?><a b="c">text</a><!-- note -->',
    yaml: 'name: plum # note\nitems:\n  - 42\n  - "x"',
  };

  it('colours every listed language in both themes', () => {
    const coloured = new Set([...css.matchAll(/\.(hljs-[\w-]+)/g)].map((m) => m[1]));
    // The dark theme sets every colour the light one does.
    const vars = (rules: string) => [...rules.matchAll(/(--hl-[\w-]+):/g)].map((m) => m[1]).sort();
    const [light, dark] = css.split(":root[data-theme='dark']");
    expect(vars(light).length).toBeGreaterThan(5);
    expect(vars(dark.split('}')[0])).toEqual(vars(light));
    const div = document.createElement('div');
    for (const [id] of CODE_LANGUAGES.filter(([l]) => l !== 'plain')) {
      div.innerHTML = highlightCode(SAMPLES[id], id);
      const tokens = [...div.querySelectorAll('span[class^="hljs-"]')].map((el) => el.className.split(' ')[0]);
      expect(tokens.length, id).toBeGreaterThan(1);
      expect(tokens.filter((c) => !coloured.has(c)), id).toEqual([]);
    }
  }, 20000); // the highlighter compiles every grammar on its first use
});

describe('menus and geometry', () => {
  const title = (i: { title: string; n?: number }) => ({ blk_t_h1: 'Heading 1', blk_t_text: 'Text', blk_t_code: 'Code' } as Record<string, string>)[i.title] ?? i.title;
  it('lists all items under headings, or ranks matches: prefix first, then contained', () => {
    const all = listBlocks('', title, { calendar: false, mail: false });
    expect(all[0]).toEqual({ head: 'blk_group_basic' });
    expect(all.some((r) => 'item' in r && r.item.id === 'app_mail')).toBe(false);
    const hits = listBlocks('héad', title, { calendar: false, mail: false }).map((r) => ('item' in r ? r.item.id : ''));
    expect(hits.slice(0, 4)).toEqual(['h1', 'h2', 'h3', 'toggle_h1']);
    expect(listBlocks('zzz', title, { calendar: true, mail: true })).toEqual([]);
  });

  it('gives every block item a title, a description and (but for six) a sample from the catalogue', () => {
    const keys = INSERT_ITEMS.flatMap((i) => [i.title, i.desc, ...(i.preview ? [i.preview] : [])]);
    expect(keys.filter((k) => !(k in en))).toEqual([]);
    expect(INSERT_ITEMS.filter((i) => !i.preview).map((i) => i.id)).toEqual(['app_calendar', 'app_mail', 'toggle_h1', 'toggle_h2', 'toggle_h3', 'audio_file']);
  });

  it('keeps menus inside the window and opens them above the caret near the bottom', () => {
    expect(placeInsertMenu(990, 100, 300, 200, 1000, 800)).toEqual({ left: 688, top: 100 });
    expect(placeInsertMenu(-20, 700, 300, 200, 1000, 800)).toEqual({ left: 8, top: 468 });
    expect(placeInsertMenu(10, 100, 300, 400, 1000, 480)).toEqual({ left: 10, top: 8 });
    expect(placeFormatBar({ left: 900, top: 30, width: 40, height: 20 }, 1000)).toEqual({ left: 640, top: 60 });
    expect(placeFormatBar({ left: 400, top: 300, width: 40, height: 20 }, 1000)).toEqual({ left: 250, top: 254 });
    // Under the selection when above it would cover a band to keep clear, or leave the view.
    expect(placeFormatBar({ left: 400, top: 300, width: 40, height: 20 }, 1000, 56, [{ top: 240, bottom: 296 }])).toEqual({ left: 250, top: 330 });
    expect(placeFormatBar({ left: 400, top: 120, width: 40, height: 20 }, 1000, 100)).toEqual({ left: 250, top: 150 });
    expect(placeFormatBar({ left: 0, top: 0, width: 0, height: 0 }, 1000)).toBeNull();
  });

  it('chooses drop zones: before near the top, inside containers, after otherwise', () => {
    const r = { left: 0, top: 100, height: 60 };
    expect(dropZone('p', r, 100, 110)).toBe('before');
    expect(dropZone('p', r, 100, 130)).toBe('after');
    expect(dropZone('ul', r, 100, 130)).toBe('inside');
    expect(dropZone('ul', r, 40, 130)).toBe('after');
    expect(dropZone('ul', r, 100, 155)).toBe('after');
  });

  it('reads typed dates', () => {
    expect(typedDay('2026-3-7')).toBe('2026-03-07');
    expect(typedDay('2026-13-1')).toBeNull();
  });
});

describe('attachments', () => {
  it('builds addresses and blocks', () => {
    const native = { native: true, origin: '', token: '' };
    expect(attUrl('linux', 'a/b', 'p', 'x y', 3, native)).toBe('att://localhost/a%2Fb/p/x%20y?r=3');
    expect(attUrl('windows', 'a', 'p', 'x', 0, native)).toBe('http://att.localhost/a/p/x');
    const tab = { native: false, origin: 'http://127.0.0.1:4000', token: 'ab12' };
    expect(attUrl('linux', 'a', 'p', 'x y', 3, tab)).toBe('http://127.0.0.1:4000/att/a/p/x%20y?t=ab12&r=3');
    expect(attachmentSpec({ id: 'i', mime: 'image/png' }).t).toBe('image');
    expect(attachmentSpec({ id: 'i', mime: null }).t).toBe('file');
  });

  it('refuses executables, whatever the case or trailing dots', () => {
    for (const n of ['setup.EXE', 'run.sh', 'x.desktop', 'evil.bat. ', 'a.jar']) expect(isExecutable(n)).toBe(true);
    for (const n of ['report.pdf', 'photo.jpg', 'notes']) expect(isExecutable(n)).toBe(false);
    expect(isExecutable('harmless.txt', 'application/x-msdownload')).toBe(true);
  });

  it('encodes and decodes waveforms', () => {
    const bars = waveBars(encodeWave([0, 0.5, 1]));
    expect(bars).toHaveLength(64);
    expect(Math.max(...bars)).toBe(1);
    expect(Math.min(...bars)).toBe(0.08);
    expect(waveBars(undefined)[0]).toBeCloseTo(0.25);
  });

  it('suggests file names without reserved characters', () => {
    expect(safeFileName('a/b: c', 'Untitled', '.md')).toBe('a_b_ c.md');
    expect(safeFileName('  ', 'Untitled', '.zip')).toBe('Untitled.zip');
  });
});

describe('page reads', () => {
  const v: ViewRecord = {
    id: 'P', title: [], roots: ['a', 'tg', 'tb', 'img'],
    blocks: {
      a: { id: 'a', t: 'p', text: [] },
      tg: { id: 'tg', t: 'toggle', text: [], k: ['in'] },
      in: { id: 'in', t: 'p', text: [] },
      tb: { id: 'tb', t: 'table', cols: [{ id: 'c1', w: 90 }, { id: 'c2' }], k: ['r1'] },
      r1: { id: 'r1', t: 'row', cells: { c2: [{ t: 'x' }] } },
      img: { id: 'img', t: 'image', text: [], a: { att: 'z' } },
    },
  };
  it('orders fields depth first, skipping closed toggles, tables and media', () => {
    expect(textOrder(v)).toEqual(['title', 'a', 'tg']);
    expect(textOrder(v, { tg: true })).toEqual(['title', 'a', 'tg', 'in']);
  });
  it.each([
    ['text put back by an undo: after it', { a: 'one two' }, { a: 'one big two' }, { key: 'a', at: 8 }],
    ['text taken away: where it was', { a: 'one two six' }, { a: 'one six' }, { key: 'a', at: 4 }],
    ['a block that came back: its end', {}, { in: 'back' }, { key: 'in', at: 4 }],
    ['a block that went away: the end of the field before it', { in: 'gone' }, {}, { key: 'tg', at: 3 }],
    ['nothing changed', {}, {}, null],
  ])('places the caret after a change at %s', (_, was, now, want) => {
    const view = (texts: Record<string, string>): ViewRecord => ({
      id: 'P', title: [], roots: ['a', 'tg'],
      blocks: {
        a: { id: 'a', t: 'p', text: [{ t: texts.a ?? 'one two' }] },
        tg: { id: 'tg', t: 'toggle', text: [{ t: 'tog' }], k: 'in' in texts ? ['in'] : [] },
        ...('in' in texts ? { in: { id: 'in', t: 'p', text: [{ t: texts.in }] } } : {}),
      },
    });
    expect(changePlace(view(was), view(now), { tg: true })).toEqual(want);
  });

  it('copies tables with widths and cells in column order', () => {
    expect(specs(v, ['tb'])).toEqual([{ t: 'table', cols: [90, null], kids: [{ t: 'row', cells: [[], [{ t: 'x' }]] }] }]);
  });
});

describe('dropping blocks', () => {
  it('places dragged blocks before, after or inside, skipping the moving ones', async () => {
    const { dropPlace } = await import('./model');
    const v: ViewRecord = {
      id: 'P', title: [], roots: ['a', 'b', 'c'],
      blocks: { a: { id: 'a', t: 'p' }, b: { id: 'b', t: 'ul', k: ['b1', 'b2'] }, b1: { id: 'b1', t: 'ul' }, b2: { id: 'b2', t: 'ul' }, c: { id: 'c', t: 'p' } },
    };
    expect(dropPlace(v, ['a'], 'a', 'after')).toBeNull();
    expect(dropPlace(v, ['b2'], 'b', 'inside')).toEqual({ parent: 'b', after: 'b1' });
    expect(dropPlace(v, ['b'], 'c', 'before')).toEqual({ parent: null, after: 'a' });
    expect(dropPlace(v, ['a'], 'b', 'before')).toEqual({ parent: null, after: null });
    expect(dropPlace(v, ['c'], 'b1', 'after')).toEqual({ parent: 'b', after: 'b1' });
  });
});
