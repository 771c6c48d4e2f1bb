// @vitest-environment node
// An MP4 muxed by the container library from AAC packets of Debian's FFmpeg encoder (1024 samples of
// priming, then a click at 0.5 s of its input), with the sound edit list added to its header: FFmpeg
// must start the sound without the priming and find the click at 0.5 s.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as lib from 'mediabunny';
import { afterAll, describe, expect, it } from 'vitest';
import { aacAudioSpecificConfig } from './audio-packets';
import { withSoundEditList } from './sound-edit-list';

const RATE = 48000;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sound-edit-list-'));
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

/** Raw AAC packets (ADTS headers removed) of one second of silence with a click at 0.5 s. */
function aacPackets(): Uint8Array[] {
  const adts = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `aevalsrc='if(between(n\\,${RATE / 2}\\,${RATE / 2 + 47})\\,0.8\\,0)':s=${RATE}:d=1`, '-c:a', 'aac', '-b:a', '128k', '-f', 'adts', '-']);
  const packets: Uint8Array[] = [];
  for (let at = 0; at + 7 <= adts.length; ) {
    const length = ((adts[at + 3]! & 0x03) << 11) | (adts[at + 4]! << 3) | (adts[at + 5]! >> 5);
    const header = adts[at + 1]! & 0x01 ? 7 : 9;
    packets.push(new Uint8Array(adts.subarray(at + header, at + length)));
    at += length;
  }
  return packets;
}

/** The MP4 the library writes from the packets, timed 1024 samples apart from 0, and its header's place. */
async function mux(packets: Uint8Array[]): Promise<{ file: Uint8Array; moov: Uint8Array; start: number }> {
  let header: { moov: Uint8Array; start: number } | null = null;
  const target = new lib.BufferTarget();
  const output = new lib.Output({ format: new lib.Mp4OutputFormat({ fastStart: false, onMoov: (moov, start) => (header = { moov: moov.slice(), start }) }), target });
  const source = new lib.EncodedAudioPacketSource('aac');
  output.addAudioTrack(source);
  await output.start();
  const description = aacAudioSpecificConfig(RATE, 1);
  for (const [k, data] of packets.entries()) {
    const meta = k === 0 ? { decoderConfig: { codec: 'mp4a.40.2', sampleRate: RATE, numberOfChannels: 1, description } } : undefined;
    await source.add(new lib.EncodedPacket(data, 'key', (k * 1024) / RATE, 1024 / RATE), meta);
  }
  source.close();
  await output.finalize();
  return { file: new Uint8Array(target.buffer!), ...header! };
}

function probe(file: string) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=start_time,duration:packet=pts', '-of', 'json', file]);
  return JSON.parse(out.toString()) as { streams: { start_time: string; duration: string }[]; packets: { pts: number }[] };
}

function clickAt(file: string): number {
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 's16le', '-ac', '1', '-']);
  const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length >> 1);
  return samples.findIndex((v) => Math.abs(v) > 8000) / RATE;
}

describe('sound edit list', { timeout: 60_000 }, () => {
  it('starts the sound after the encoder priming, so the click plays at 0.5 s', async () => {
    const packets = aacPackets();
    const { file, moov, start } = await mux(packets);
    const edited = withSoundEditList(moov, 1024)!;
    expect(edited.length).toBe(moov.length + 36);

    const plain = path.join(dir, 'plain.mp4');
    const fixed = path.join(dir, 'fixed.mp4');
    fs.writeFileSync(plain, file);
    const out = new Uint8Array(start + edited.length);
    out.set(file.subarray(0, start));
    out.set(edited, start);
    fs.writeFileSync(fixed, out);

    // Without the edit list the priming is heard first and the click comes 1024 samples late.
    expect(clickAt(plain) - 0.5).toBeCloseTo(1024 / RATE, 3);
    expect(Math.abs(clickAt(fixed) - 0.5)).toBeLessThan(1 / RATE + 1e-9);
    const info = probe(fixed);
    expect(info.packets[0]!.pts).toBe(-1024);
    expect(Number(info.streams[0]!.duration)).toBeCloseTo(((packets.length - 1) * 1024) / RATE, 3);

    // A shorter length ends the sound there (the silence that drained the encoder is not shown).
    const shorter = withSoundEditList(moov, 1024, 40000)!;
    const cut = path.join(dir, 'cut.mp4');
    fs.writeFileSync(cut, Buffer.concat([file.subarray(0, start), shorter]));
    expect(Number(probe(cut).streams[0]!.duration)).toBeCloseTo(40000 / RATE, 3);
    expect(Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', cut]).toString())).toBeCloseTo(40000 / RATE, 3);
  });

  it('leaves a header alone when there is nothing to skip, no sound track or one edit list already', async () => {
    const { moov } = await mux(aacPackets().slice(0, 8));
    expect(withSoundEditList(moov, 0)).toBeNull();
    const once = withSoundEditList(moov, 1024)!;
    expect(withSoundEditList(once, 1024)).toBeNull();
    // A header whose only track is not sound: the handler type renamed.
    const video = moov.slice();
    const at = Buffer.from(video).indexOf('soun');
    video.set([0x76, 0x69, 0x64, 0x65], at);
    expect(withSoundEditList(video, 1024)).toBeNull();
    // A cut-off header.
    expect(withSoundEditList(moov.subarray(0, moov.length - 10), 1024)).toBeNull();
  });
});
