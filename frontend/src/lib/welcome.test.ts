import { beforeEach, describe, expect, it } from 'vitest';
import { connect as connectBridge, type Transport } from './bridge';
import { accounts, seedAccounts } from './accounts.svelte';
import { resetApp } from './app.svelte';
import { dialogs, openDialog } from './dialog.svelte';
import { loadLanguage } from './i18n.svelte';
import { settings } from './settings.svelte';
import { toasts } from './toasts.svelte';
import { connectErrorText, detectKind, onboardingShown } from './welcome';
import { choose, closeWelcome, connect, finishWelcome, goStep, setCode, setField, startWelcome, welcome } from './welcome.svelte';
import { msg } from './i18n.svelte';

// A back end of handlers; each call is recorded.
function backend(handlers: Record<string, (args: any) => unknown>) {
  const calls: [string, any][] = [];
  const t: Transport = {
    async invoke(name, args) {
      calls.push([name, args]);
      const h = handlers[name];
      if (!h) throw { code: 'not_available', message: `el comando ${name} no está disponible todavía` };
      return h(args);
    },
    subscribe() {},
  };
  connectBridge(t);
  return calls;
}
const names = (calls: [string, any][]) => calls.map((c) => c[0]);

beforeEach(() => {
  resetApp();
  seedAccounts({ active: 'A', list: [{ id: 'A', name: '', configured: false }] });
});

describe('code kinds', () => {
  it('takes the back end’s kind, else the short-code shape, else none', async () => {
    const known = (kind: string | null) => async () => kind;
    const cases: [string, () => Promise<string | null>, string | null][] = [
      ['plumwick:pair:abc', known('bootstrap'), 'bootstrap'],
      [' plumwick:pair:x ', known('recover'), 'recover'],
      ['https://h/i/x', known('invite'), 'invite'],
      ['AB12-CD34', known(null), 'short'],
      ['ab12cd34', known(null), 'short'],
      ['AB1-CD34', known(null), null],
      ['AB12-CD345', known(null), null],
      ['hello there', known(null), null],
      ['AB12-CD34', async () => { throw new Error('down'); }, 'short'],
      ['not a code', async () => { throw new Error('down'); }, null],
    ];
    for (const [text, inspect, want] of cases) expect(await detectKind(text, inspect), text).toBe(want);
    let asked = false;
    expect(await detectKind('   ', async () => { asked = true; return 'pair'; })).toBeNull();
    expect(asked).toBe(false);
  });

  it('keeps the kind of the last text typed when answers come back out of order', async () => {
    const answers: Record<string, (v: string | null) => void> = {};
    backend({ inspect_code: (a) => new Promise((r) => { answers[a.text] = r; }) });
    const first = setCode('first-code');
    const second = setCode('plumwick:pair:second');
    answers['plumwick:pair:second']('pair');
    await second;
    answers['first-code']('bootstrap');
    await first;
    expect(welcome.kind).toBe('pair');
  });
});

describe('connection errors', () => {
  it('say the team message, else the account one, else the interface’s own, in the chosen language', async () => {
    const cases: [unknown, string][] = [
      [{ code: 'invite_expired', message: 'x' }, 'This invitation has expired. Ask for a new one.'],
      [{ code: 'account_exists', message: 'x' }, 'That account already exists on the server.'],
      [{ code: 'not_configured', message: 'the account has no personal space yet' }, msg('c1_err_no_space')],
      [{ code: 'invalid_code', message: 'enrolment code not accepted' }, msg('c1_err_invalid_code')],
      [{ code: 'not_available', message: 'el comando join_invite no está disponible todavía' }, 'This isn’t available in this version yet'],
      [{ code: 'offline', message: 'no se pudo conectar', answered: true }, 'You\'re offline. Team changes need a connection to the server.'],
      ['algo falló', 'That didn’t work'],
    ];
    for (const [e, want] of cases) expect(connectErrorText(e, msg)).toBe(want);
    await loadLanguage('de');
    try {
      expect(connectErrorText({ code: 'account_exists', message: 'x' }, msg)).not.toBe('That account already exists on the server.');
    } finally { await loadLanguage('en'); }
  });
});

describe('onboarding in place of the window', () => {
  it('shows for a new local account without pages that was not welcomed', () => {
    const local = { id: 'A', configured: false };
    const spaces = [{ id: 'S' }];
    const cases: [Parameters<typeof onboardingShown>, boolean][] = [
      [[local, {}, spaces, { 'space:S': [] }], true],
      [[local, {}, spaces, {}], true],
      [[local, {}, spaces, { 'space:S': [{}] }], false],
      [[local, { 'welcomed:A': true }, spaces, {}], false],
      [[local, { welcomeDone: true }, spaces, {}], false],
      [[{ id: 'A', configured: true }, {}, spaces, {}], false],
      [[local, {}, [], {}], false],
      [[null, {}, spaces, {}], false],
    ];
    for (const [args, want] of cases) expect(onboardingShown(...args), JSON.stringify(args)).toBe(want);
  });
});

describe('connecting', () => {
  const common = {
    set_settings: (a: any) => a.patch,
    accounts_view: () => [{ id: 'A', name: '', configured: true }],
    spaces: () => [], favorites: () => [], tags: () => [], user_prefs: () => ({}), sticky_info: () => ({ root: null, colors: {} }),
    sync_status: () => ({ configured: true, status: { state: 'idle' }, pending: 0 }),
  };

  it('creates an account with a bootstrap code and shows its phrase, also when the view was closed meanwhile', async () => {
    let answer: (v: unknown) => void = () => {};
    const calls = backend({ ...common, inspect_code: () => 'bootstrap', create_account: () => new Promise((r) => { answer = r; }) });
    openDialog({ k: 'welcome', account: 'A' });
    startWelcome('A');
    goStep('connect');
    await setCode('  plumwick:pair:boot  ');
    setField('deviceName', ' Desk ');
    const running = connect();
    expect(welcome.busy).toBe(true);
    closeWelcome();
    expect(dialogs.open).toBeNull();
    // Opening the view again meanwhile keeps the running step.
    startWelcome('A');
    expect(welcome.busy).toBe(true);
    answer({ phrase: 'ABCD EFGH' });
    await running;
    expect(calls.find((c) => c[0] === 'create_account')?.[1]).toEqual({ account: 'A', text: 'plumwick:pair:boot', name: 'Desk' });
    expect(welcome.step).toBe('phrase');
    expect(welcome.newPhrase).toBe('ABCD EFGH');
    expect(dialogs.open).toEqual({ k: 'welcome', account: 'A' });
    expect(accounts.sync.A?.state).toBe('idle');
    await finishWelcome();
    expect(welcome.newPhrase).toBe('');
    expect(dialogs.open).toBeNull();
    expect(settings.values['welcomed:A']).toBe(true);
  });

  it('pairs with a device code and the trimmed phrase, and finishes', async () => {
    const calls = backend({ ...common, inspect_code: () => 'recover', pair: () => null });
    startWelcome('A');
    goStep('restore');
    await setCode('plumwick:pair:dev');
    setField('phrase', '  abcd efgh  ');
    await connect();
    expect(calls.find((c) => c[0] === 'pair')?.[1]).toEqual({ account: 'A', text: 'plumwick:pair:dev', phrase: 'abcd efgh', name: null });
    expect(toasts.list.map((t) => t.text)).toContain('Connected. Your pages are syncing.');
    expect(settings.values['welcomed:A']).toBe(true);
    expect(welcome.step).toBe('start');
  });

  it('stops on a short code without a server, and shows a refused code’s message', async () => {
    const calls = backend({ ...common, inspect_code: () => null, pair: () => { throw { code: 'invalid_code', message: 'enrolment code not accepted' }; } });
    startWelcome('A');
    goStep('join');
    await setCode('AB12-CD34');
    await connect();
    expect(welcome.error).toBe(msg('nd_wl_server_hint'));
    expect(names(calls)).not.toContain('check_server');
    expect(names(calls)).not.toContain('team_op');

    // With a server: the server is asked first; resolving the code is not there yet.
    setField('server', 'notes.example.org');
    const calls2 = backend({ ...common, inspect_code: () => null, check_server: () => ({ name: 'n', version: '2', registration: 'open', publicUrl: null }) });
    await connect();
    expect(names(calls2)).toEqual(['check_server', 'team_op']);
    expect(welcome.error).toBe('This isn’t available in this version yet');
    expect(welcome.busy).toBe(false);
  });

  it('shows the error of a code the server refuses and of a back end that stopped', async () => {
    backend({ ...common, inspect_code: () => 'pair', pair: () => { throw { code: 'invalid_code', message: 'enrolment code not accepted' }; } });
    startWelcome('A');
    goStep('connect');
    await setCode('plumwick:pair:old');
    await connect();
    expect(welcome.error).toBe(msg('c1_err_invalid_code'));
    expect(welcome.detail).toBe('enrolment code not accepted');
    connectBridge({ async invoke() { throw { code: 'offline', message: 'The application is not answering' }; }, subscribe() {} });
    await connect();
    // The application stopped answering: said as such, not as the server being away.
    expect(welcome.error).toBe('Plumwick is not answering');
    expect(welcome.busy).toBe(false);
  });

  it('starts on this computer without asking any server', async () => {
    const calls = backend({ ...common });
    startWelcome('A');
    choose('local');
    await finishWelcome();
    expect(names(calls).filter((n) => ['create_account', 'pair', 'join_invite', 'check_server', 'team_op'].includes(n))).toEqual([]);
    expect(calls.find((c) => c[0] === 'set_settings')?.[1]).toEqual({ patch: { 'welcomed:A': true } });
  });
});

describe('sync status read from the back end', () => {
  it('keeps the status with its count of waiting changes, and reads the list again when the account went on a server', async () => {
    const { readSyncStatus } = await import('./accounts.svelte');
    const calls = backend({
      sync_status: () => ({ configured: true, status: { state: 'offline', pending: 0 }, pending: 3 }),
      accounts_view: () => [{ id: 'A', name: '', configured: true, server: 'https://s' }],
    });
    await readSyncStatus('A');
    expect(accounts.sync.A).toEqual({ state: 'offline', pending: 3 });
    expect(accounts.list[0].configured).toBe(true);
    expect(names(calls)).toEqual(['sync_status', 'accounts_view']);
    // A back end that does not answer leaves the last status shown.
    connectBridge({ async invoke() { throw { code: 'offline', message: 'x' }; }, subscribe() {} });
    await readSyncStatus('A');
    expect(accounts.sync.A?.pending).toBe(3);
  });
});
