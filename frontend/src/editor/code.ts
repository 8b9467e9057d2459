// Code blocks: the language list, the accepted aliases and the highlighter.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import csharp from 'highlight.js/lib/languages/csharp';
import css from 'highlight.js/lib/languages/css';
import diff from 'highlight.js/lib/languages/diff';
import dockerfile from 'highlight.js/lib/languages/dockerfile';
import go from 'highlight.js/lib/languages/go';
import ini from 'highlight.js/lib/languages/ini';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import kotlin from 'highlight.js/lib/languages/kotlin';
import markdown from 'highlight.js/lib/languages/markdown';
import php from 'highlight.js/lib/languages/php';
import powershell from 'highlight.js/lib/languages/powershell';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import sql from 'highlight.js/lib/languages/sql';
import swift from 'highlight.js/lib/languages/swift';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';
import { escapeHtml } from '../lib/i18n.svelte';
import './code.css';

const LANGS = { bash, c, cpp, csharp, css, diff, dockerfile, go, ini, java, javascript, json, kotlin, markdown, php, powershell, python, ruby, rust, sql, swift, typescript, xml, yaml };
for (const [name, def] of Object.entries(LANGS)) hljs.registerLanguage(name, def);

/** Language ids and names, in menu order ("plain" is named by the catalogue). */
export const CODE_LANGUAGES: [string, string][] = [
  ['plain', ''], ['bash', 'Bash'], ['c', 'C'], ['cpp', 'C++'], ['csharp', 'C#'], ['css', 'CSS'], ['diff', 'Diff'],
  ['dockerfile', 'Dockerfile'], ['go', 'Go'], ['html', 'HTML'], ['ini', 'INI / TOML'], ['java', 'Java'],
  ['javascript', 'JavaScript'], ['json', 'JSON'], ['kotlin', 'Kotlin'], ['markdown', 'Markdown'], ['php', 'PHP'],
  ['powershell', 'PowerShell'], ['python', 'Python'], ['ruby', 'Ruby'], ['rust', 'Rust'], ['sql', 'SQL'],
  ['swift', 'Swift'], ['typescript', 'TypeScript'], ['xml', 'XML'], ['yaml', 'YAML'],
];

const ALIASES: Record<string, string> = {
  sh: 'bash', shell: 'bash', zsh: 'bash', js: 'javascript', ts: 'typescript', py: 'python', rs: 'rust',
  html: 'xml', toml: 'ini', yml: 'yaml', 'c#': 'csharp', 'c++': 'cpp', kt: 'kotlin', md: 'markdown', ps1: 'powershell',
};

/** The language a `lang` attribute names, after the aliases and lower-casing. */
export function codeLanguage(lang: unknown): string {
  const l = String(lang ?? '').trim().toLowerCase();
  return ALIASES[l] ?? l;
}

/** The name the language button shows: from the list, else the attribute as it is; null for plain text. */
export function languageName(lang: unknown): string | null {
  if (lang === null || lang === undefined || lang === '' || lang === 'plain') return null;
  const raw = String(lang);
  const hit = CODE_LANGUAGES.find(([id]) => id === raw.toLowerCase()) ?? CODE_LANGUAGES.find(([id]) => id === codeLanguage(raw));
  return hit && hit[0] !== 'plain' ? hit[1] : raw;
}

/** The code as markup: highlighted when the language is known, else escaped. */
export function highlightCode(text: string, lang: unknown): string {
  const l = codeLanguage(lang);
  if (l && l !== 'plain' && hljs.getLanguage(l)) {
    try { return hljs.highlight(text, { language: l, ignoreIllegals: true }).value; } catch { /* shown plain below */ }
  }
  return escapeHtml(text);
}
