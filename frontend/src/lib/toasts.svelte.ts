// The toasts in the window's corner: four at most, each removed after its time.

export interface Toast {
  id: number;
  text: string;
  kind: 'ok' | 'info' | 'warn' | 'err';
  action?: { label: string; run: () => void };
  ms: number;
  sub?: string;
}

class ToastStore {
  list = $state<Toast[]>([]);
  seq = 0;
}
export const toasts = new ToastStore();

export function toast(text: string, kind: Toast['kind'] = 'ok', action?: Toast['action'],
                      ms = 5000, sub?: string): number {
  const id = ++toasts.seq;
  toasts.list = [...toasts.list.slice(-3), { id, text, kind, action, ms, sub }];
  if (ms !== 0) setTimeout(() => dismissToast(id), ms);
  return id;
}

export function dismissToast(id: number) {
  toasts.list = toasts.list.filter((t) => t.id !== id);
}

/** Forgets every toast (tests). */
export function resetToasts() {
  toasts.list = [];
  toasts.seq = 0;
}
