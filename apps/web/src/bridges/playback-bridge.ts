/**
 * The playback bridge's start-up and tear-down: it requires the engine store's playback controller.
 * Driving the timeline view from the controller's events arrives with the playback driver.
 */
import type { PlaybackController } from '@/engines/playback/playback-controller';

let controller: PlaybackController | null = null;

export async function initializePlaybackBridge(playbackController: PlaybackController | null): Promise<void> {
  if (!playbackController) throw new Error('PlaybackController not available in EngineStore');
  controller = playbackController;
}

export function isPlaybackBridgeInitialized(): boolean {
  return controller !== null;
}

export function disposePlaybackBridge(): void {
  controller = null;
}
