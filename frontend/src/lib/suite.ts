// The suite's applications as the interface draws them: display name, accent
// colour and icon of each known short id, in the suite's order.
export interface SuiteLook { name: string; color: string; icon: string }

export const SUITE: [string, SuiteLook][] = [
  ['mail', { name: 'Quorvex Correo', color: '#1164cc', icon: 'mail' }],
  ['calendar', { name: 'Quorvex Agenda', color: '#c42b1c', icon: 'calendar' }],
  ['note', { name: 'Plumwick', color: '#0e7c61', icon: 'notebook' }],
  ['talk', { name: 'Quorvex Charla', color: '#5a4ebf', icon: 'chat' }],
  ['files', { name: 'Quorvex Archivos', color: '#b63600', icon: 'folder' }],
  ['tasks', { name: 'Quorvex Tareas', color: '#137738', icon: 'checkbox_checked' }],
  ['contacts', { name: 'Quorvex Contactos', color: '#935a00', icon: 'people' }],
  ['photos', { name: 'Quorvex Fotos', color: '#ae2c77', icon: 'image' }],
  ['music', { name: 'Quorvex Música', color: '#037687', icon: 'music_note_2' }],
  ['vault', { name: 'Quorvex Llavero', color: '#8a6d00', icon: 'key' }],
  ['reader', { name: 'Quorvex Lector', color: '#82583b', icon: 'book' }],
  ['sheets', { name: 'Quorvex Hojas', color: '#0b7285', icon: 'table' }],
  ['scanner', { name: 'Quorvex Escáner', color: '#5c8a00', icon: 'scan_text' }],
  ['clock', { name: 'Quorvex Reloj', color: '#6b7280', icon: 'clock' }],
  ['weather', { name: 'Quorvex Tiempo', color: '#3f51b5', icon: 'weather_sunny' }],
  ['backup', { name: 'Quorvex Copias', color: '#d9534f', icon: 'cloud_arrow_up' }],
  ['dock', { name: 'Quorvex Dock', color: '#606369', icon: 'apps' }],
];
const BY_ID = new Map(SUITE);

/** The look of application `app`; an unknown id shows `name` (or the id) in gray with the "apps" icon. */
export function suiteLook(app: string, name = ''): SuiteLook {
  return BY_ID.get(app) ?? { name: name || app, color: '#606369', icon: 'apps' };
}

/** The suite's order: known ids by their place, unknown ones after them. */
export function suiteRank(app: string): number {
  const i = SUITE.findIndex(([id]) => id === app);
  return i < 0 ? SUITE.length : i;
}

/** The rail's entries: every installed application but the dock, and this one, in the suite's order; none when nothing else is installed. */
export function railApps<T extends { app: string }>(installed: T[], self: T): T[] {
  const others = installed.filter((a) => a.app !== 'dock' && a.app !== self.app);
  if (others.length === 0) return [];
  return [...others, self].map((a, i) => [a, i] as const)
    .sort((x, y) => suiteRank(x[0].app) - suiteRank(y[0].app) || x[1] - y[1]).map(([a]) => a);
}

/** A badge's text: the count, "99+" above 99. */
export const badgeText = (n: number) => (n > 99 ? '99+' : String(n));
