/**
 * Sticker library: sticker categories, the user's imported stickers, the built-in emoji table
 * and the factories that turn a sticker or an emoji into a sticker clip. Emoji become square
 * PNG pictures drawn with the platform's colour emoji font, so they draw like any sticker.
 */
import type { StickerClip } from '@/project/types';
import { timedRandomId } from '@/project/random-id';
import { defaultTransform } from './graphics-engine';

export interface Sticker {
  id: string;
  name: string;
  category: string;
  imageUrl: string;
  tags?: string[];
}

export interface StickerCategory {
  id: string;
  name: string;
  icon: string;
}

export interface EmojiEntry {
  id: string;
  emoji: string;
  name: string;
  category: string;
}

export interface EmojiCategory {
  id: string;
  name: string;
  emojis: EmojiEntry[];
}

const DEFAULT_CATEGORIES: StickerCategory[] = [
  { id: 'arrows', name: 'Arrows', icon: '➡️' },
  { id: 'badges', name: 'Badges', icon: '🏷️' },
  { id: 'banners', name: 'Banners', icon: '🎗️' },
  { id: 'callouts', name: 'Callouts', icon: '💬' },
  { id: 'social', name: 'Social Media', icon: '📱' },
  { id: 'custom', name: 'Custom', icon: '✨' },
];

const category = (id: string, name: string, rows: Array<[string, string, string]>): EmojiCategory => ({
  id,
  name,
  emojis: rows.map(([emojiId, emoji, emojiName]) => ({ id: emojiId, emoji, name: emojiName, category: id })),
});

export const EMOJI_CATEGORIES: readonly EmojiCategory[] = [
  category('smileys', 'Smileys & Emotion', [
    ['grinning', '😀', 'Grinning Face'],
    ['joy', '😂', 'Face with Tears of Joy'],
    ['heart_eyes', '😍', 'Smiling Face with Heart-Eyes'],
    ['thinking', '🤔', 'Thinking Face'],
    ['sunglasses', '😎', 'Smiling Face with Sunglasses'],
    ['wink', '😉', 'Winking Face'],
    ['thumbsup', '👍', 'Thumbs Up'],
    ['clap', '👏', 'Clapping Hands'],
    ['fire', '🔥', 'Fire'],
    ['heart', '❤️', 'Red Heart'],
    ['star', '⭐', 'Star'],
    ['sparkles', '✨', 'Sparkles'],
  ]),
  category('gestures', 'Gestures', [
    ['wave', '👋', 'Waving Hand'],
    ['ok_hand', '👌', 'OK Hand'],
    ['point_up', '☝️', 'Index Pointing Up'],
    ['point_right', '👉', 'Backhand Index Pointing Right'],
    ['raised_hands', '🙌', 'Raising Hands'],
    ['pray', '🙏', 'Folded Hands'],
    ['muscle', '💪', 'Flexed Biceps'],
    ['v', '✌️', 'Victory Hand'],
  ]),
  category('objects', 'Objects', [
    ['camera', '📷', 'Camera'],
    ['video_camera', '📹', 'Video Camera'],
    ['microphone', '🎤', 'Microphone'],
    ['headphones', '🎧', 'Headphones'],
    ['movie_camera', '🎥', 'Movie Camera'],
    ['clapper', '🎬', 'Clapper Board'],
    ['trophy', '🏆', 'Trophy'],
    ['medal', '🏅', 'Sports Medal'],
    ['bell', '🔔', 'Bell'],
    ['megaphone', '📣', 'Megaphone'],
  ]),
  category('symbols', 'Symbols', [
    ['check', '✅', 'Check Mark'],
    ['x', '❌', 'Cross Mark'],
    ['question', '❓', 'Question Mark'],
    ['exclamation', '❗', 'Exclamation Mark'],
    ['100', '💯', 'Hundred Points'],
    ['arrow_right', '➡️', 'Right Arrow'],
    ['arrow_left', '⬅️', 'Left Arrow'],
    ['arrow_up', '⬆️', 'Up Arrow'],
    ['arrow_down', '⬇️', 'Down Arrow'],
    ['new', '🆕', 'New'],
    ['free', '🆓', 'Free'],
  ]),
  category('nature', 'Nature', [
    ['sun', '☀️', 'Sun'],
    ['moon', '🌙', 'Crescent Moon'],
    ['cloud', '☁️', 'Cloud'],
    ['rainbow', '🌈', 'Rainbow'],
    ['snowflake', '❄️', 'Snowflake'],
    ['lightning', '⚡', 'Lightning'],
    ['flower', '🌸', 'Cherry Blossom'],
    ['tree', '🌳', 'Deciduous Tree'],
  ]),
];

/** The emoji fonts tried in order; Debian's is Noto Color Emoji. */
export const EMOJI_FONT_FAMILIES = '"Apple Color Emoji", "Segoe UI Emoji", "Noto Color Emoji", sans-serif';

/**
 * The emoji drawn at the centre of a transparent size × size canvas, as a PNG data URL. Where no
 * 2D canvas can be had the result is an empty string, which draws as a missing picture.
 */
export function emojiToDataUrl(emoji: string, size = 128): string {
  if (typeof document === 'undefined') return '';
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const ctx = canvas.getContext('2d');
  if (!ctx) return '';
  ctx.font = `${0.8 * size}px ${EMOJI_FONT_FAMILIES}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(emoji, size / 2, size / 2);
  return canvas.toDataURL('image/png');
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('Failed to read file')));
    reader.onerror = () => reject(new Error('Failed to read file'));
    reader.readAsDataURL(file);
  });
}

export class StickerLibrary {
  private stickers = new Map<string, Sticker>();
  private categories = new Map<string, StickerCategory>(DEFAULT_CATEGORIES.map((c) => [c.id, { ...c }]));

  addSticker(sticker: Sticker): void {
    this.stickers.set(sticker.id, sticker);
  }

  removeSticker(id: string): boolean {
    return this.stickers.delete(id);
  }

  getSticker(id: string): Sticker | undefined {
    return this.stickers.get(id);
  }

  getAllStickers(): Sticker[] {
    return [...this.stickers.values()];
  }

  getStickersByCategory(categoryId: string): Sticker[] {
    return this.getAllStickers().filter((s) => s.category === categoryId);
  }

  /** Stickers whose name or any tag contains the query, ignoring case. */
  searchStickers(query: string): Sticker[] {
    const q = query.toLowerCase();
    return this.getAllStickers().filter((s) => s.name.toLowerCase().includes(q) || (s.tags ?? []).some((t) => t.toLowerCase().includes(q)));
  }

  addCategory(category: StickerCategory): void {
    this.categories.set(category.id, category);
  }

  getCategories(): StickerCategory[] {
    return [...this.categories.values()];
  }

  getCategory(id: string): StickerCategory | undefined {
    return this.categories.get(id);
  }

  getEmojiCategories(): readonly EmojiCategory[] {
    return EMOJI_CATEGORIES;
  }

  getEmojisByCategory(categoryId: string): EmojiEntry[] {
    return [...(EMOJI_CATEGORIES.find((c) => c.id === categoryId)?.emojis ?? [])];
  }

  getAllEmojis(): EmojiEntry[] {
    return EMOJI_CATEGORIES.flatMap((c) => c.emojis);
  }

  /** Emoji whose name contains the query, ignoring case, in table order. */
  searchEmojis(query: string): EmojiEntry[] {
    const q = query.toLowerCase();
    return this.getAllEmojis().filter((e) => e.name.toLowerCase().includes(q));
  }

  getEmoji(id: string): EmojiEntry | undefined {
    return this.getAllEmojis().find((e) => e.id === id);
  }

  /** A sticker clip of the sticker, not registered anywhere. */
  createStickerClip(sticker: Sticker, trackId: string, startTime: number, duration: number): StickerClip {
    return {
      id: timedRandomId('sticker_', '_'),
      trackId,
      startTime,
      duration,
      type: 'sticker',
      imageUrl: sticker.imageUrl,
      category: sticker.category,
      name: sticker.name,
      transform: defaultTransform(),
      keyframes: [],
    };
  }

  /** A sticker clip showing the emoji as a PNG picture, not registered anywhere. */
  createEmojiClip(emoji: Pick<EmojiEntry, 'emoji' | 'name' | 'category'>, trackId: string, startTime: number, duration: number): StickerClip {
    return {
      id: timedRandomId('emoji_', '_'),
      trackId,
      startTime,
      duration,
      type: 'emoji',
      imageUrl: emojiToDataUrl(emoji.emoji),
      category: emoji.category,
      name: emoji.name,
      transform: defaultTransform(),
      keyframes: [],
    };
  }

  async importSticker(file: Blob, name: string, categoryId = 'custom', tags?: string[]): Promise<Sticker> {
    const imageUrl = await readAsDataUrl(file);
    const sticker: Sticker = { id: timedRandomId('custom_', '_'), name, category: categoryId, imageUrl, ...(tags ? { tags } : {}) };
    this.addSticker(sticker);
    return sticker;
  }

  clearCustomStickers(): void {
    for (const sticker of this.getAllStickers()) if (sticker.category === 'custom') this.stickers.delete(sticker.id);
  }
}

/** The page's sticker library. */
export const stickerLibrary = new StickerLibrary();
