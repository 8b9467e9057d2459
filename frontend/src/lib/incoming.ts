// The rules of the incoming item dialog: the body's excerpt, the privacy
// note for what was sent, and the notebook proposed for the new page.

/** The body without Markdown marks, blank runs collapsed, at most 360 characters. */
export function excerpt(body: string): string {
  const plain = body.replace(/\r\n?/g, '\n').replace(/[*_#>`]/g, '').replace(/\n[ \t]*(?:\n[ \t]*)+/g, '\n\n').trim();
  return Array.from(plain).slice(0, 360).join('');
}

const BY_KIND: Record<string, string> = {
  email: 'n10_from_app_privacy', event: 'n10_priv_event', recording: 'n10_priv_recording', scan: 'n10_priv_scan',
  meeting: 'n10_priv_meeting', web: 'n10_priv_web',
};
const BY_APP: Record<string, string> = {
  mail: 'n10_from_app_privacy', calendar: 'n10_priv_event', talk: 'n10_priv_message', scanner: 'n10_priv_scan', reader: 'n10_priv_web',
};

/** The catalogue key of the privacy note: by the source's kind, else by the sender, else the general one. */
export function privacyKey(kind: string | undefined, fromApp: string): string {
  return (kind && BY_KIND[kind]) || BY_APP[fromApp] || 'n10_priv_other';
}

/** The notebook proposed: the stored one while it exists, else the first, else none (a new notebook). */
export function proposedNotebook(notebooks: { id: string }[], stored: unknown): string {
  if (typeof stored === 'string' && notebooks.some((n) => n.id === stored)) return stored;
  return notebooks[0]?.id ?? '';
}
