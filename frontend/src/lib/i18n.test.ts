import { describe, expect, it } from 'vitest';
import { escapeHtml, format, loadLanguage, msg, msgPlural, pickLanguage } from './i18n.svelte';
import { applyUpdateState, updateLine, updateText } from './update.svelte';
import { allowedLink } from './api';

describe('pickLanguage', () => {
  it.each([
    ['de', [], 'de'], ['system', ['es-AR'], 'es-MX'], ['', ['es_ES'], 'es'], ['es', [], 'es'],
    ['pt', [], 'pt-BR'], ['pt-PT', [], 'pt-PT'], ['zh-HK', [], 'zh-TW'], ['zh', [], 'zh-CN'],
    ['nn-NO', [], 'nb'], ['fr-CA', [], 'fr'], ['xx', ['yy'], 'en'], ['system', [], 'en'],
  ])('%s with system %j gives %s', (req, sys, want) => {
    expect(pickLanguage(req as string, sys as string[])).toBe(want);
  });
});

describe('format and messages', () => {
  it('replaces numbered and ordered placeholders, keeps missing ones', () => {
    expect(format('%2$s-%1$s %s %d %% %3$s', ['a', 'b'])).toBe('b-a a b % %3$s');
  });
  it('falls back to the key and resolves plurals', () => {
    expect(msg('no_such_key')).toBe('no_such_key');
    expect(msgPlural('nd_off_offline', 1)).toBe('Offline · 1 change on this PC');
    expect(msgPlural('nd_off_offline', 3)).toBe('Offline · 3 changes on this PC');
  });
  it('escapes HTML', () => {
    expect(escapeHtml('<a href="x">&</a>')).toBe('&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
  });
});

describe('update texts', () => {
  it.each([
    ['Firma no válida', 'The update information isn’t signed by Quorvex Systems, so it was ignored.'],
    ['SHA mismatch', 'The download was damaged or changed, so it was deleted. Try again.'],
    ['no se pudo conectar', 'Couldn’t reach the update server. Check your internet connection.'],
    ['???', 'The update information couldn’t be read. Try again later.'],
  ])('failure %s', (error, text) => {
    expect(updateText({ state: 'failed', error })).toBe(text);
  });
  it('shows download progress', () => {
    expect(updateText({ state: 'downloading', version: '2.0.0', done: 1, total: 3 })).toBe('Downloading version 2.0.0… 33 %');
  });
  it('says a failure that came before a language change in the new language', async () => {
    await loadLanguage('ja');
    applyUpdateState({ state: 'failed', error: 'no se pudo conectar' });
    const japanese = updateLine();
    await loadLanguage('en');
    expect(updateLine()).toBe('Couldn’t reach the update server. Check your internet connection.');
    expect(updateLine()).not.toBe(japanese);
  });
});

describe('links', () => {
  it.each([['https://a.b', true], ['mailto:x@y', true], ['javascript:alert(1)', false], ['file:///etc/passwd', false], [' HTTP://x', true]])(
    '%s allowed: %s', (url, ok) => { expect(allowedLink(url as string)).toBe(ok); });
});
