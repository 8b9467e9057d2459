// The rules of the welcome view: which kind a pasted code is, what the view
// says under the code field, which button it offers, the message of a failed
// connection, and when the view replaces the window of a new account.
import { answered, currentLink, UNREACHED } from './bridge';
import { errCode, errText } from './errors';
import { i18n } from './i18n.svelte';
import en from '../i18n/en';
import type { Settings } from './api';

export type CodeKind = 'bootstrap' | 'pair' | 'recover' | 'invite' | 'short';
export type WelcomeStep = 'start' | 'connect' | 'join' | 'restore' | 'phrase';

/** A server's short code: four letters or digits, an optional "-", four more. */
const SHORT_CODE = /^[A-Za-z0-9]{4}-?[A-Za-z0-9]{4}$/;

/**
 * The kind of a pasted text: the back end's answer for the codes it knows,
 * else a short code by its shape, else null (also when the back end fails).
 */
export async function detectKind(text: string, inspect: (text: string) => Promise<string | null>): Promise<CodeKind | null> {
  const t = text.trim();
  if (!t) return null;
  let kind: string | null = null;
  try { kind = await inspect(t); } catch { kind = null; }
  if (kind === 'bootstrap' || kind === 'pair' || kind === 'recover' || kind === 'invite') return kind;
  return SHORT_CODE.test(t) ? 'short' : null;
}

/** The line shown under the code field for each kind; null is a text that is no code. */
export function kindLine(kind: CodeKind | null): { key: string; bad: boolean } {
  switch (kind) {
    case 'bootstrap': return { key: 'nd_wl_kind_create', bad: false };
    case 'pair': return { key: 'nd_wl_kind_pair', bad: false };
    case 'recover': return { key: 'nd_wl_kind_recover', bad: false };
    case 'invite': return { key: 'ob_join', bad: false };
    case 'short': return { key: 'nd_wl_kind_short', bad: false };
    default: return { key: 'ob_invalid_code', bad: true };
  }
}

/** Whether the recovery phrase is asked: for a device code, and always when restoring. */
export function needsPhrase(step: WelcomeStep, kind: CodeKind | null): boolean {
  return step === 'restore' || kind === 'recover';
}

/** The guide's topic and anchor for the step the view shows. */
export function welcomeHelp(step: WelcomeStep): [string, string?] {
  if (step === 'join') return ['teams', 'join'];
  if (step === 'start') return ['start'];
  if (step === 'restore') return ['sync', 'recover'];
  return ['sync', 'connect'];
}

// Codes the back end gives the same failure under another name.
const ALIASES: Record<string, string> = {
  not_configured: 'no_space',
  unsupported_protocol: 'server_old',
};

function known(key: string): boolean {
  return Object.hasOwn(i18n.dict, key) || Object.hasOwn(en, key);
}

/**
 * The message key of a failed connection: the team message for the code, else
 * the account one, else the interface's message for the error's kind.
 */
export function connectErrorKey(e: unknown): string | null {
  const raw = e && typeof e === 'object' && 'code' in e ? String((e as { code: unknown }).code) : '';
  const code = ALIASES[raw] ?? raw;
  if (!code || !/^[a-z0-9_]+$/.test(code)) return null;
  for (const key of [`team_err_${code}`, `c1_err_${code}`]) if (known(key)) return key;
  return null;
}

/** The text of a failed connection in the interface's language. */
export function connectErrorText(e: unknown, msg: (key: string) => string): string {
  // The application itself stopped answering: not the server's doing.
  if (UNREACHED.has(errCode(e)) && !answered(e) && currentLink() !== 'up') return errText(e);
  const key = connectErrorKey(e);
  return key ? msg(key) : errText(e);
}

/**
 * Whether the welcome view replaces the window: a current account that is not
 * on a server, not welcomed yet, and with no page in any of its spaces.
 */
export function onboardingShown(account: { id: string; configured: boolean } | null, values: Settings,
                                spaces: { id: string }[], kids: Record<string, unknown[] | undefined>): boolean {
  // Without its spaces (not read yet, or failed) nothing is known of its pages.
  if (!account || account.configured || spaces.length === 0) return false;
  if (values.welcomeDone === true || values[`welcomed:${account.id}`] === true) return false;
  return spaces.every((s) => (kids[`space:${s.id}`]?.length ?? 0) === 0);
}

/** The proposed name of this device. */
export function devicePlaceholderKey(os: string | undefined): string {
  return os === 'windows' ? 'ob_device_windows' : 'ob_device_linux';
}
