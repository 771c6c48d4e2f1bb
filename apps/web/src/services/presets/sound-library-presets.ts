/** Filter chips of the music and sound-effect library. */
import { deepFreeze } from './freeze';

export interface LibraryChip {
  id: string;
  name: string;
}

export interface MoodTag extends LibraryChip {
  color: string;
}

const chip = (id: string, name: string): LibraryChip => ({ id, name });

export const MUSIC_GENRES: readonly LibraryChip[] = deepFreeze([
  chip('electronic', 'Electronic'),
  chip('cinematic', 'Cinematic'),
  chip('pop', 'Pop'),
  chip('rock', 'Rock'),
  chip('hip-hop', 'Hip-Hop'),
  chip('jazz', 'Jazz'),
  chip('classical', 'Classical'),
  chip('ambient', 'Ambient'),
  chip('lofi', 'Lo-Fi'),
  chip('corporate', 'Corporate'),
  chip('upbeat', 'Upbeat'),
  chip('dramatic', 'Dramatic'),
]);

export const SFX_CATEGORIES: readonly LibraryChip[] = deepFreeze([
  chip('transitions', 'Transitions'),
  chip('whoosh', 'Whoosh'),
  chip('impacts', 'Impacts'),
  chip('ui', 'UI Sounds'),
  chip('nature', 'Nature'),
  chip('human', 'Human'),
  chip('mechanical', 'Mechanical'),
  chip('musical', 'Musical'),
  chip('cartoon', 'Cartoon'),
  chip('horror', 'Horror'),
  chip('sci-fi', 'Sci-Fi'),
]);

const mood = (id: string, name: string, color: string): MoodTag => ({ id, name, color });

export const MOOD_TAGS: readonly MoodTag[] = deepFreeze([
  mood('happy', 'Happy', '#FFD700'),
  mood('sad', 'Sad', '#6B8E9F'),
  mood('energetic', 'Energetic', '#FF4500'),
  mood('calm', 'Calm', '#87CEEB'),
  mood('tense', 'Tense', '#8B0000'),
  mood('romantic', 'Romantic', '#FF69B4'),
  mood('inspiring', 'Inspiring', '#FFD700'),
  mood('mysterious', 'Mysterious', '#4B0082'),
  mood('playful', 'Playful', '#FFA500'),
  mood('dark', 'Dark', '#1A1A2E'),
  mood('bright', 'Bright', '#FFFF00'),
  mood('nostalgic', 'Nostalgic', '#D4A574'),
]);
