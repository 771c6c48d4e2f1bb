import path from 'node:path';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

/**
 * Seconds the longer files took in the slower lane of a whole run on a busy machine (both lanes at
 * once); every other file counts as `OTHER_FILE_SECONDS`. Only the balance of the parts depends on
 * these: a file missing or out of date here still runs, in some part.
 */
const FILE_SECONDS: Record<string, number> = {
  'controls-census.test.ts': 448,
  'clip-settings-kept.test.ts': 219,
  'autosave-kill.test.ts': 200,
  'settings-speech.test.ts': 178,
  'preview-playback.test.ts': 172,
  'project-files.test.ts': 165,
  'export.test.ts': 117,
  'motion-captions-controls.test.ts': 107,
  'media-import-corpus.test.ts': 105,
  'shell-lifecycle.test.ts': 102,
  'stabilize-background.test.ts': 93,
  'app-shell.test.ts': 84,
  'visual-editing.test.ts': 84,
  'media-in-place.test.ts': 83,
  'item-undo-steps.test.ts': 77,
  'inspector-undo-steps.test.ts': 66,
  'speed-sound.test.ts': 61,
  'sound-agreement.test.ts': 59,
  'paused-seek.test.ts': 58,
  'reopen-offer.test.ts': 57,
  'main-road-x-input.test.ts': 57,
  'effect-params.test.ts': 54,
  'screen-recording.test.ts': 54,
  'project-round-trip.test.ts': 52,
  'export-native.test.ts': 50,
  'editor-workspace.test.ts': 50,
  'export-choices.test.ts': 50,
  'masks-keying-controls.test.ts': 49,
  'timeline-walk.test.ts': 48,
  'close-window.test.ts': 46,
  'speed.test.ts': 44,
  'assisted-tools.test.ts': 44,
  'multicam.test.ts': 43,
  'media-kept-conversion.test.ts': 37,
  'export-frames.test.ts': 37,
  'text-graphics-styling.test.ts': 36,
  'settings-controls.test.ts': 36,
  'audio-tools.test.ts': 36,
  'preview-stage.test.ts': 32,
  'preview-pictures.test.ts': 28,
};
const OTHER_FILE_SECONDS = 15;

export function fileSeconds(file: string): number {
  return FILE_SECONDS[path.basename(file)] ?? OTHER_FILE_SECONDS;
}

/**
 * Splits files into `count` parts of about equal time: the longest first, each to the part with the
 * least time so far (ties to the lower part, files of equal time by name, so every part computes the
 * same split). Returns the files of part `index` (from 1).
 */
export function partOf<T>(files: readonly T[], nameOf: (file: T) => string, index: number, count: number): T[] {
  const parts = Array.from({ length: count }, () => ({ files: [] as T[], seconds: 0 }));
  const ordered = [...files].sort((a, b) => fileSeconds(nameOf(b)) - fileSeconds(nameOf(a)) || (nameOf(a) < nameOf(b) ? -1 : 1));
  for (const file of ordered) {
    const least = parts.reduce((best, part) => (part.seconds < best.seconds ? part : best));
    least.files.push(file);
    least.seconds += fileSeconds(nameOf(file));
  }
  return parts[index - 1]?.files ?? [];
}

/** `--shard=i/n` by the files' known times instead of by their names' hashes. */
export default class ShardSequencer extends BaseSequencer {
  override async shard(files: TestSpecification[]): Promise<TestSpecification[]> {
    const { index, count } = this.ctx.config.shard ?? { index: 1, count: 1 };
    return partOf(files, (file) => path.relative(this.ctx.config.root, file.moduleId), index, count);
  }
}
