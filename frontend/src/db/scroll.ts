// The nearest element that scrolls an element vertically (the window's scroller
// when none). Boxes that only scroll sideways (marked data-hscroll) are passed
// over: their computed vertical overflow is "auto" too, but they grow with
// their content.
export function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (p.dataset.hscroll !== undefined) continue;
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

/** Calls `on` when the element's scroller scrolls or resizes; returns the stop function. */
export function watchViewport(el: HTMLElement, on: () => void): () => void {
  const sp = scrollParent(el);
  const target: HTMLElement | Window = sp ?? window;
  let frame = 0;
  const tick = () => { if (!frame) frame = requestAnimationFrame(() => { frame = 0; on(); }); };
  target.addEventListener('scroll', tick, { passive: true });
  window.addEventListener('resize', tick);
  const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(tick);
  ro?.observe(sp ?? document.documentElement);
  on();
  return () => { target.removeEventListener('scroll', tick); window.removeEventListener('resize', tick); ro?.disconnect(); cancelAnimationFrame(frame); };
}

/** The part of the element's box that its scroller shows: the top offset into the element and the height. */
export function viewportOf(el: HTMLElement): { top: number; height: number } {
  const sp = scrollParent(el);
  const r = el.getBoundingClientRect();
  const vTop = sp ? sp.getBoundingClientRect().top : 0;
  const vH = sp ? sp.clientHeight : window.innerHeight;
  return { top: Math.max(0, vTop - r.top), height: vH };
}
