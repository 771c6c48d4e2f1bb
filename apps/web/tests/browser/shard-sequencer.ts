import path from 'node:path';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

/**
 * Seconds the longer files took in the slower lane of a whole run on a busy machine (both lanes at
 * once); every other file counts as `OTHER_FILE_SECONDS`. Only the balance of the parts depends on
 * these: a file missing or out of date here still runs, in some part.
 */
const FILE_SECONDS: Record<string, number> = {
  'autosave-kill.test.ts': 347,
  'controls-census.test.ts': 248,
  'project-files.test.ts': 156,
  'shell-lifecycle.test.ts': 125,
  'clip-settings-kept.test.ts': 116,
  'preview-playback.test.ts': 83,
  'settings-speech.test.ts': 70,
  'media-import-corpus.test.ts': 67,
  'export.test.ts': 60,
  'app-shell.test.ts': 59,
  'visual-editing.test.ts': 56,
  'screen-recording.test.ts': 48,
  'item-undo-steps.test.ts': 47,
  'stabilize-background.test.ts': 42,
  'editor-workspace.test.ts': 42,
  'masks-keying-controls.test.ts': 38,
  'effect-params.test.ts': 37,
  'speed.test.ts': 33,
  'preview-pictures.test.ts': 28,
  'main-road-x-input.test.ts': 28,
  'project-relink.test.ts': 26,
  'multicam.test.ts': 25,
};
const OTHER_FILE_SECONDS = 12;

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
