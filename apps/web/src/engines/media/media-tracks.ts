/** Tracks of an opened file as the editor takes them. */
import type * as Mediabunny from 'mediabunny';

type MB = typeof Mediabunny;

/** Whether a track holds at least one packet (a muxer can write a track that holds nothing). */
async function holdsData(mb: MB, track: Mediabunny.InputTrack): Promise<boolean> {
  try {
    return (await new mb.EncodedPacketSink(track).getFirstPacket({ metadataOnly: true })) !== null;
  } catch {
    return false;
  }
}

/**
 * The first video and the first audio track that hold data: an empty track is ignored, so that it
 * neither stands for the file's sound or picture nor for the length of its readable data.
 */
export async function primaryTracksWithData(
  mb: MB,
  input: Mediabunny.Input,
): Promise<{ video: Mediabunny.InputVideoTrack | null; audio: Mediabunny.InputAudioTrack | null }> {
  const first = async <T extends Mediabunny.InputTrack>(tracks: T[]): Promise<T | null> => {
    for (const track of tracks) if (await holdsData(mb, track)) return track;
    return null;
  };
  const [videos, audios] = await Promise.all([input.getVideoTracks(), input.getAudioTracks()]);
  const [video, audio] = await Promise.all([first(videos), first(audios)]);
  return { video, audio };
}
