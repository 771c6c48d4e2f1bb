/**
 * The export runner behind the top bar's export control: starts an export, picks where the file
 * goes, follows its progress, cancels it and reports the outcome. Its status is mirrored into the UI
 * store's `exportState`, from which the preview draws its export overlay.
 */
import type { ExportEngine } from '@/engines/export/export-engine';
import { EMPTY_TIMELINE_MESSAGE, type AudioExportSettings, type ExportProgress, type ExportResult, type ExportSettingsInput } from '@/engines/export/export-types';
import { estimateExportTime, type DeviceProfile } from '@/engines/export/device-profile';
import type { Project } from '@/project/types';
import { exportFileName, type SaveTarget } from './save-target';
import type { UsageProperties } from './usage-events';

export interface ExportRunStatus {
  isExporting: boolean;
  progress: number;
  phase: string;
  error: string | null;
  complete: boolean;
  /**
   * What the last finished export left out (a clip's sound that could not be decoded, pictures left
   * out of frames), shown until dismissed or the next export starts.
   */
  notices: readonly string[];
}

export const IDLE_STATUS: Readonly<ExportRunStatus> = Object.freeze({ isExporting: false, progress: 0, phase: '', error: null, complete: false, notices: Object.freeze([]) as readonly string[] });
const STARTING_STATUS: Readonly<ExportRunStatus> = Object.freeze({ ...IDLE_STATUS, isExporting: true, phase: 'Initializing...' });

export type QuickExportKey = 'mp4' | '4k' | '1080p-high' | '1080p-60' | 'wav';

export interface QuickExportOption {
  key: QuickExportKey;
  label: string;
  description: string;
  badge?: string;
}

/** The quick export entries in menu order; "4K Standard" only for projects that are not vertical. */
export function quickExportOptions(width: number, height: number): QuickExportOption[] {
  const options: QuickExportOption[] = [{ key: 'mp4', label: 'MP4 Standard', description: `${width}×${height} H.264 - Web & social`, badge: 'Best match' }];
  if (width / height >= 0.9) options.push({ key: '4k', label: '4K Standard', description: '3840×2160 - YouTube 4K' });
  options.push(
    { key: '1080p-high', label: '1080p High Quality', description: '1920×1080 30fps - High bitrate' },
    { key: '1080p-60', label: '1080p 60fps', description: '1920×1080 - Smooth playback' },
    { key: 'wav', label: 'Audio Only (WAV)', description: 'Uncompressed audio' },
  );
  return options;
}

type VideoQuickKey = Exclude<QuickExportKey, 'wav'>;

/** A quick export's settings: the project's size and rate, then the entry's own. */
export function quickExportSettings(key: string, project: Pick<Project, 'settings'>): ExportSettingsInput & { format: 'mp4' } {
  const { width, height, frameRate } = project.settings;
  const base = { width, height, frameRate, format: 'mp4' as const, codec: 'h264' as const };
  switch (key as VideoQuickKey) {
    case '4k':
      return { ...base, width: 3840, height: 2160, frameRate: 30, bitrate: 50000, quality: 90 };
    case '1080p-high':
      return { ...base, width: 1920, height: 1080, frameRate: 30, bitrate: 20000, quality: 95 };
    case '1080p-60':
      return { ...base, width: 1920, height: 1080, frameRate: 60, bitrate: 25000, quality: 95 };
    default:
      return { ...base, bitrate: 12000, quality: 85 };
  }
}

export const WAV_EXPORT_SETTINGS: Readonly<Partial<AudioExportSettings>> = Object.freeze({ format: 'wav', sampleRate: 48000, channels: 2, bitDepth: 24 });

/** "Est. …" per video entry, from what was measured on this machine; none without a measurement or a timeline. */
export function quickExportEstimates(profile: DeviceProfile | null, project: Pick<Project, 'settings'>, duration: number): Partial<Record<QuickExportKey, string>> {
  if (!profile || duration <= 0) return {};
  const { width, height } = project.settings;
  const inputs: [QuickExportKey, number, number, number][] = [
    ['mp4', width, height, 30],
    ['4k', 3840, 2160, 30],
    ['1080p-high', 1920, 1080, 30],
    ['1080p-60', 1920, 1080, 60],
  ];
  const estimates: Partial<Record<QuickExportKey, string>> = {};
  for (const [key, w, h, frameRate] of inputs) {
    const estimate = estimateExportTime(profile, { width: w, height: h, frameRate, duration, codec: 'h264' });
    if (estimate) estimates[key] = 'Est. ' + estimate.formatted;
  }
  return estimates;
}

export function extensionForFormat(format: string | undefined): 'mp4' | 'webm' | 'mov' {
  return format === 'mov' ? 'mov' : format === 'webm' ? 'webm' : 'mp4';
}

/** The phase text of a progress record. */
export function phaseText(progress: ExportProgress): string {
  return progress.phase === 'complete' ? 'Complete!' : `${progress.phase}...`;
}

export interface ExportRunnerDeps {
  getEngine(): ExportEngine;
  getProject(): Project;
  createSaveTarget(fileName: string, extension: string): Promise<SaveTarget>;
  /** Mirrors the status into the UI store. */
  mirror(state: { isExporting: boolean; progress: number; phase: string }): void;
  /** How long "Saved!" ("Saved to <name>") stays before the status returns to idle. */
  resetDelayMs?: number;
  /** The usage-event hook: told "project_exported" once per export whose file was written. */
  track?(eventName: string, properties: UsageProperties): void;
}

function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

const failureText = (error: unknown) => (error instanceof Error && error.message ? error.message : 'Export failed');

class RunFailure extends Error {}

/** Settings without a codec or a picture size: an audio preset of the dialog. */
function isAudioOnly(input: ExportSettingsInput | Partial<AudioExportSettings>): input is Partial<AudioExportSettings> {
  return !('codec' in input) && !('width' in input);
}

export class ExportRunner {
  private status: ExportRunStatus = { ...IDLE_STATUS };
  private readonly listeners = new Set<(status: ExportRunStatus) => void>();
  private resetTimer: ReturnType<typeof setTimeout> | null = null;
  /** The last action's end; a cancelled run goes on to its engine's next check after the status is idle. */
  private lastRun: Promise<void> = Promise.resolve();
  /** Save dialogs open and not answered yet. */
  private choosing = 0;

  constructor(private readonly deps: ExportRunnerDeps) {}

  getStatus(): ExportRunStatus {
    return this.status;
  }

  /** Whether a save dialog of an action is open and not answered yet (the status does not change meanwhile). */
  isChoosingTarget(): boolean {
    return this.choosing > 0;
  }

  subscribe(listener: (status: ExportRunStatus) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  async quickExport(key: string): Promise<void> {
    const project = this.deps.getProject();
    if (key === 'wav') return this.guarded(() => this.runAudio(project, WAV_EXPORT_SETTINGS));
    const settings = quickExportSettings(key, project);
    return this.guarded(async () => {
      const duration = this.requireContent(project);
      const target = await this.chooseTarget(project, 'mp4');
      this.setStatus({ ...STARTING_STATUS });
      await this.runVideo(project, settings, target, this.videoUsage(project, settings, duration));
    });
  }

  /** The Export dialog's settings; an audio preset's settings (no codec) run as an audio export. */
  async customExport(input: ExportSettingsInput | Partial<AudioExportSettings>): Promise<void> {
    const project = this.deps.getProject();
    if (isAudioOnly(input)) return this.guarded(() => this.runAudio(project, input));
    const extension = extensionForFormat(input.format);
    return this.guarded(async () => {
      const duration = this.requireContent(project);
      const target = await this.chooseTarget(project, extension);
      this.setStatus({ ...STARTING_STATUS });
      const settings: ExportSettingsInput = { ...input };
      const upscales =
        settings.upscaling?.enabled === true && ((settings.width ?? 0) > project.settings.width || (settings.height ?? 0) > project.settings.height);
      if (!upscales) delete settings.upscaling;
      await this.runVideo(project, settings, target, { ...this.videoUsage(project, settings, duration), exportType: 'custom', upscaling: input.upscaling?.enabled === true });
    });
  }

  /** Stops the engine; the run then ends with the engine's cancellation message in the error box. */
  cancel(): void {
    this.deps.getEngine().cancel();
    this.setStatus({ ...IDLE_STATUS });
  }

  dismissError(): void {
    this.setStatus({ ...this.status, error: null });
  }

  dismissNotices(): void {
    this.setStatus({ ...this.status, notices: [] });
  }

  dispose(): void {
    if (this.resetTimer) clearTimeout(this.resetTimer);
    this.listeners.clear();
  }

  /**
   * An empty timeline is reported before the save picker asks for a file: the picker creates the
   * file it is given, and nothing would ever be written to it.
   */
  private requireContent(project: Project): number {
    const duration = this.deps.getEngine().calculateTimelineDuration(project);
    if (duration <= 0) throw new RunFailure(EMPTY_TIMELINE_MESSAGE);
    return duration;
  }

  /**
   * Asks where the file goes, before anything is rendered. A dismissed dialog rejects with an
   * "AbortError", which ends the action silently: no error, no progress, the status as it was.
   */
  private async chooseTarget(project: Project, extension: string): Promise<SaveTarget> {
    this.choosing++;
    this.notify();
    try {
      return await this.deps.createSaveTarget(exportFileName(project.name, extension), extension);
    } finally {
      this.choosing--;
      this.notify();
    }
  }

  /** The usage report of a video export: its container, codec, size and rate (the project's where the settings give none) and the timeline's length. */
  private videoUsage(project: Project, settings: ExportSettingsInput, duration: number): Record<string, string | number | boolean> {
    return {
      format: settings.format ?? 'mp4',
      codec: settings.codec ?? 'h264',
      width: settings.width ?? project.settings.width,
      height: settings.height ?? project.settings.height,
      frameRate: settings.frameRate ?? project.settings.frameRate,
      duration,
    };
  }

  private async runVideo(project: Project, settings: ExportSettingsInput, target: SaveTarget, usage: UsageProperties): Promise<void> {
    const result = await this.runOnTarget(target, (engine) => engine.exportVideo(project, settings, target));
    this.succeed(target, result, usage);
  }

  /** An audio-only export: WAV, or MP3 when asked for (other formats are written as WAV by the engine); reported with its extension as the format. */
  private async runAudio(project: Project, settings: Partial<AudioExportSettings>): Promise<void> {
    const duration = this.requireContent(project);
    const extension = settings.format === 'mp3' ? 'mp3' : 'wav';
    const target = await this.chooseTarget(project, extension);
    this.setStatus({ ...STARTING_STATUS });
    const result = await this.runOnTarget(target, (engine) => engine.exportAudio(project, settings));
    if (!result.blob) {
      await target.abort().catch(() => undefined);
      throw new RunFailure('Export failed');
    }
    await target.saveBlob(result.blob);
    this.succeed(target, result, { format: extension, duration });
  }

  /**
   * Initialises the engine and follows its run; on any failure the target is given up (a failure of
   * that is ignored): the engine does so itself only once it has opened its output.
   */
  private async runOnTarget(target: SaveTarget, start: (engine: ExportEngine) => AsyncGenerator<ExportProgress, ExportResult>): Promise<ExportResult> {
    const engine = this.deps.getEngine();
    let result: ExportResult;
    try {
      await engine.initialize();
      result = await this.follow(start(engine));
    } catch (error) {
      await target.abort().catch(() => undefined);
      throw error;
    }
    if (!result.success) {
      await target.abort().catch(() => undefined);
      throw new RunFailure(result.error?.message || 'Export failed');
    }
    return result;
  }

  private async follow(run: AsyncGenerator<ExportProgress, ExportResult>): Promise<ExportResult> {
    for (;;) {
      const step = await run.next();
      if (step.done) return step.value;
      // A cancel resets the status at once; later records of the stopping run do not bring it back.
      if (this.status.isExporting) this.setStatus({ ...this.status, progress: step.value.progress * 100, phase: phaseText(step.value) });
    }
  }

  /**
   * Only once the file is written: "Saved to <name>" where the chosen file's name is known, with
   * what the export left out (kept past the return to idle), and the usage report.
   */
  private succeed(target: SaveTarget, result: ExportResult, usage: UsageProperties): void {
    const phase = target.savedName ? `Saved to ${target.savedName}` : 'Saved!';
    const notices = result.warnings ?? [];
    this.setStatus({ isExporting: false, progress: this.status.progress, phase, error: null, complete: true, notices });
    try {
      this.deps.track?.('project_exported', usage);
    } catch {
      // the report never changes the outcome
    }
    if (this.resetTimer) clearTimeout(this.resetTimer);
    this.resetTimer = setTimeout(() => {
      this.resetTimer = null;
      this.setStatus({ ...IDLE_STATUS, notices: this.status.notices });
    }, this.deps.resetDelayMs ?? 2000);
  }

  /**
   * Runs one action after the previous one has ended: the engine runs one export at a time, and a
   * cancelled run's outcome (its cancellation message) must land before the next run's status, not
   * on top of it.
   */
  private async guarded(action: () => Promise<void>): Promise<void> {
    const previous = this.lastRun;
    let ended = () => {};
    this.lastRun = new Promise((resolve) => (ended = resolve));
    try {
      await previous;
      await action();
    } catch (error) {
      if (isAbortError(error)) return;
      this.setStatus({ ...this.status, isExporting: false, complete: false, error: failureText(error), notices: [] });
    } finally {
      ended();
    }
  }

  private setStatus(next: ExportRunStatus): void {
    const previous = this.status;
    this.status = next;
    if (previous.isExporting !== next.isExporting || previous.progress !== next.progress || previous.phase !== next.phase)
      this.deps.mirror({ isExporting: next.isExporting, progress: next.progress, phase: next.phase });
    this.notify();
  }

  private notify(): void {
    for (const listener of this.listeners) listener(this.status);
  }
}
