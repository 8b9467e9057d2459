// Keeping the keyboard inside a dialog.

const FOCUSABLE = 'button, [href], input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';

/** The controls of `box` that Tab reaches, in order. */
export function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !(el as HTMLButtonElement).disabled && !el.closest('[inert], [hidden]') && el.tabIndex >= 0,
  );
}

/** Sends Tab from the last control to the first and Shift+Tab from the first to the last. */
export function trapTab(e: KeyboardEvent, box: HTMLElement) {
  const stops = tabStops(box);
  if (stops.length === 0) { e.preventDefault(); return; }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const at = document.activeElement;
  if (e.shiftKey && (at === first || at === box || !box.contains(at))) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && (at === last || !box.contains(at))) { e.preventDefault(); first.focus(); }
}
