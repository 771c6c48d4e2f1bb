/** One entry of the sound library. */
export interface SoundItem {
  /** Built-in ids begin with "sfx-" or "music-". */
  id: string;
  name: string;
  category: 'sfx' | 'music';
  /** The effect's kind for sound effects, the genre for music. */
  subcategory: string;
  duration: number;
  bpm?: number;
  key?: string;
  tags: string[];
  mood?: string[];
  previewUrl?: string;
  downloadUrl?: string;
  isBuiltin: boolean;
  license?: string;
}
