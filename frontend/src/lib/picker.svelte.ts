// The one emoji picker of the window: any view opens it at a point.
export const emojiPicker = $state({
  open: null as null | { x: number; y: number; allowRemove: boolean; onpick: (emoji: string | null) => void },
});

export function openEmojiPicker(x: number, y: number, onpick: (emoji: string | null) => void, allowRemove = false) {
  emojiPicker.open = { x, y, allowRemove, onpick };
}
