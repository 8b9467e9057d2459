import 'katex/dist/katex.min.css';
import './styles/fonts.css';
import './styles/theme.css';
import './styles/app.css';
import { mount } from 'svelte';
import { connect, HttpTransport, takeToken } from './lib/bridge';
import { installShortcuts } from './lib/shortcuts';
import { cmd, openLink } from './lib/api';
import App from './App.svelte';
import { applyTheme } from './lib/theme.svelte';

// The page arrives with the chosen theme; a system theme is known only here.
applyTheme();

connect(new HttpTransport(takeToken()));
// The address the application printed, opened in this tab again, brings a new
// token in the fragment without loading the page: start again with it.
window.addEventListener('hashchange', () => { if (/(?:^#|&)t=/.test(location.hash)) location.reload(); });

const log = (level: 'warn' | 'error', message: string) => {
  cmd('ui_log', { level, message }).catch(() => {});
};
window.addEventListener('error', (e) => log('error', `${e.message} @ ${e.filename}:${e.lineno}`));
window.addEventListener('unhandledrejection', (e) => {
  const r = e.reason;
  log('warn', r && typeof r === 'object' && 'message' in r ? String(r.message) : String(r));
});

// Links never navigate the window: an allowed link goes to the system's browser.
document.addEventListener('click', (e) => {
  const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
  if (!a) return;
  const href = a.getAttribute('href') ?? '';
  if (href.startsWith('#')) return;
  e.preventDefault();
  void openLink(href).catch(() => {});
}, true);

installShortcuts();
mount(App, { target: document.getElementById('app')! });
