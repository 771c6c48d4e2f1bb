/**
 * The playback controller: follows scrubbing and project changes over the video and audio engines.
 */
import type { AudioEngine } from '@/engines/audio/audio-engine';
import type { VideoEngine } from '@/engines/video/video-engine';

export class PlaybackController {
  private videoEngine: VideoEngine | null = null;
  private audioEngine: AudioEngine | null = null;

  /** Keeps both engines; has no failure of its own. */
  async initialize(videoEngine: VideoEngine, audioEngine: AudioEngine): Promise<void> {
    this.videoEngine = videoEngine;
    this.audioEngine = audioEngine;
  }

  isInitialized(): boolean {
    return this.videoEngine !== null && this.audioEngine !== null;
  }

  getEngines(): { videoEngine: VideoEngine | null; audioEngine: AudioEngine | null } {
    return { videoEngine: this.videoEngine, audioEngine: this.audioEngine };
  }

  dispose(): void {
    this.videoEngine = null;
    this.audioEngine = null;
  }
}

let playbackController: PlaybackController | null = null;

/** The process-wide playback controller, created on first call. */
export function getPlaybackController(): PlaybackController {
  playbackController ??= new PlaybackController();
  return playbackController;
}
