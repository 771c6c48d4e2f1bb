/**
 * The mixer's arithmetic: decibel and pan readouts, which strips are audible and the simulated
 * meters, which follow the fader settings rather than measuring the audio.
 */

export function gainToDb(gain: number): number {
  return gain <= 0 ? -Infinity : 20 * Math.log10(gain);
}

export function formatDb(db: number): string {
  if (db === -Infinity || db < -60) return '-∞';
  return `${db >= 0 ? '+' : ''}${db.toFixed(1)}`;
}

export function formatPan(pan: number): string {
  if (Math.abs(pan) < 0.05) return 'C';
  return pan < 0 ? `L ${Math.round(Math.abs(pan) * 100)}` : `R ${Math.round(pan * 100)}`;
}

export interface MixerTrack {
  id: string;
  muted: boolean;
  solo: boolean;
}

export interface MeterLevels {
  peak: number;
  rms: number;
}

export const isSoloActive = (tracks: readonly MixerTrack[]) => tracks.some((track) => track.solo);

/** Muted, or another track is soloed while this one is not. */
export const isSilent = (track: MixerTrack, soloActive: boolean) => track.muted || (soloActive && !track.solo);

export function stripMeters(tracks: readonly MixerTrack[], gains: ReadonlyMap<string, number>): Map<string, MeterLevels> {
  const soloActive = isSoloActive(tracks);
  const meters = new Map<string, MeterLevels>();
  for (const track of tracks) {
    const gain = gains.get(track.id) ?? 1;
    if (isSilent(track, soloActive) || gain <= 0) meters.set(track.id, { peak: 0, rms: 0 });
    else {
      const rms = gain * 0.4;
      meters.set(track.id, { rms, peak: Math.min(1, rms * 1.2) });
    }
  }
  return meters;
}

export function masterMeter(strips: Iterable<MeterLevels>, masterGain: number): { level: number; peak: number } {
  const sounding = [...strips].filter((meter) => meter.rms > 0);
  if (sounding.length === 0) return { level: 0, peak: 0 };
  const average = sounding.reduce((sum, meter) => sum + meter.rms, 0) / sounding.length;
  const highest = Math.max(...sounding.map((meter) => meter.peak));
  return { level: Math.min(1, average * masterGain), peak: Math.min(1, highest * masterGain) };
}

/** The height of a meter bar in per cent and its colour band. */
export function meterFill(level: number): { percent: number; color: 'green' | 'yellow' | 'red' } {
  const percent = Math.min(100, Math.max(0, level * 100));
  return { percent, color: percent > 90 ? 'red' : percent > 75 ? 'yellow' : 'green' };
}
