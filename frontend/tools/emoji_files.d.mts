export const NAME_SOURCES: Record<string, string>;
export function emojiFiles(dataDir: string): Record<string, string>;
