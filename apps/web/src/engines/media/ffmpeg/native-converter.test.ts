// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { FFmpegFallback } from './ffmpeg-fallback';
import { NativeMediaConverter, UPLOAD_PIECE_BYTES, WAVEFORMS_UNAVAILABLE, sampleDigest } from './native-converter';
import { REOPEN_INPUT_TYPE } from '@/services/media/media-references';

/**
 * The shell's media plug-in in memory: jobs hold the uploaded bytes; a conversion "converts" by
 * reversing them, reports progress on the way, and can be failed or held until cancelled.
 */
function fakeShell(behaviour: { fail?: string; holdUntilCancel?: boolean; chosen?: File; noWaveforms?: boolean; mediaFolder?: Map<string, File> } = {}) {
  const jobs = new Map<number, { size: number; input: Buffer[]; output?: Uint8Array; cancelled?: boolean; progress: number; done: boolean }>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let next = 1;
  let wake: (() => void) | null = null;
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    calls.push({ cmd, args });
    const command = cmd.replace('plugin:media|', '');
    const job = jobs.get(args.job as number);
    switch (command) {
      case 'create': {
        if (args.file) {
          // The shell knows the files chosen through the page's file input by name, size and time.
          const { name, size, sample } = args.file as { name: string; size: number; sample: string };
          const chosen = behaviour.chosen;
          if (!chosen || chosen.name !== name || chosen.size !== size || (await sampleDigest(chosen)) !== sample) throw `no chosen file matches ${name}`;
          jobs.set(next, { size, input: [Buffer.from(await chosen.arrayBuffer())], progress: 0, done: false });
          return { job: next++, size };
        }
        jobs.set(next, { size: args.size as number, input: [], progress: 0, done: false });
        return { job: next++, size: args.size };
      }
      case 'write': {
        const text = args.data as string;
        if (text.length > 4 * 1024 * 1024 - 1024) throw 'command message too large';
        job!.input.push(Buffer.from(text, 'base64'));
        return { written: Buffer.concat(job!.input).length };
      }
      case 'probe':
        return {
          container: 'avi',
          duration: 2,
          size: job!.size,
          streams: [
            { index: 0, type: 'video', codec: 'mpeg4', duration: 2, width: 320, height: 240, frameRate: 25 },
            { index: 1, type: 'audio', codec: 'pcm_s16le', duration: 2, channels: 8, sampleRate: 44100, channelLayout: '7.1' },
          ],
        };
      case 'convert': {
        if (behaviour.holdUntilCancel) {
          await new Promise<void>((resolve) => (wake = resolve));
          throw 'cancelled';
        }
        if (behaviour.fail) throw behaviour.fail;
        for (const p of [0.25, 0.5, 0.99]) job!.progress = p;
        job!.output = Uint8Array.from(Buffer.concat(job!.input)).reverse();
        job!.progress = 1;
        job!.done = true;
        return { size: job!.output.length, mimeType: args.target === 'wav' ? 'audio/wav' : 'video/mp4' };
      }
      case 'waveform': {
        // An older shell has no such command.
        if (behaviour.noWaveforms) throw 'command waveform of plugin media is not available on this platform';
        const bins = Math.ceil((args.duration as number) * (args.binsPerSecond as number));
        const levels = new Float32Array(bins * 2).map((_, i) => (i < bins ? 0.5 : 0.25) + i / 1024);
        job!.output = new Uint8Array(levels.buffer);
        job!.progress = 1;
        job!.done = true;
        return { size: job!.output.length, mimeType: 'application/octet-stream', bins, binsPerSecond: args.binsPerSecond };
      }
      case 'progress':
        await new Promise((r) => setTimeout(r, 1));
        return { progress: job!.progress, done: job!.done };
      case 'cancel':
        job!.cancelled = true;
        wake?.();
        return null;
      case 'read': {
        const { offset, length } = args as { offset: number; length: number };
        return Buffer.from(job!.output!.subarray(offset, offset + length)).toString('base64');
      }
      case 'release':
        jobs.delete(args.job as number);
        return null;
      case 'keep': {
        // The result moves into the media folder under a name of the shell's own.
        const folder = behaviour.mediaFolder;
        if (!folder) throw 'command keep of plugin media is not available on this platform';
        if (!job?.output) throw 'the job has no result to keep';
        const reference = `kept-${folder.size + 1}`;
        folder.set(reference, new File([job.output as Uint8Array<ArrayBuffer>], `0badcafe-${args.name as string}`));
        const size = job.output.length;
        delete job.output;
        return { reference, size };
      }
      case 'reopen': {
        const [reference] = args.references as string[];
        const file = behaviour.mediaFolder?.get(reference!);
        const input = document.querySelector<HTMLInputElement>(`input[type=file][accept="${REOPEN_INPUT_TYPE}"]`)!;
        setTimeout(() => {
          Object.defineProperty(input, 'files', { value: [file], configurable: true });
          input.dispatchEvent(new Event('change'));
        }, 0);
        return { files: [{ reference, state: 'present', name: file!.name, size: file!.size }], handedOver: true };
      }
    }
    throw `unknown command ${cmd}`;
  });
  return { invoke, calls, jobs, count: (c: string) => calls.filter((x) => x.cmd === `plugin:media|${c}`).length };
}

// Node 20's own atob and btoa take seconds over megabytes; the page's engines do them natively.
vi.stubGlobal('btoa', (binary: string) => Buffer.from(binary, 'latin1').toString('base64'));
vi.stubGlobal('atob', (text: string) => Buffer.from(text, 'base64').toString('latin1'));

const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

describe('NativeMediaConverter', () => {
  it('sends a file once in pieces within a channel message, and reads the result back whole', async () => {
    const shell = fakeShell();
    const converter = new NativeMediaConverter(shell.invoke);
    const source = new Uint8Array(UPLOAD_PIECE_BYTES * 2 + 5).map((_, i) => i % 251);
    const file = new Blob([source]);
    const probe = await converter.probeAudioStreams(file);
    expect(probe).toEqual({ audioStreamCount: 1, streams: [{ index: 1, codec: 'pcm_s16le', sampleRate: 44100, channels: 8, channelLayout: '7.1' }] });
    const seen: number[] = [];
    const out = await converter.convert(file, 'wav', { onProgress: (p) => seen.push(p) });
    expect(shell.count('create')).toBe(1);
    expect(shell.count('write')).toBe(3);
    expect(out.type).toBe('audio/wav');
    expect(Buffer.compare(await bytesOf(out), source.slice().reverse())).toBe(0);
    expect([...seen].sort((a, b) => a - b)).toEqual(seen);
    expect(seen.at(-1)).toBe(1);
    // A second file replaces the first, whose job goes.
    await converter.probe(new Blob([new Uint8Array(3)]));
    expect(shell.count('create')).toBe(2);
    expect(shell.jobs.size).toBe(1);
    // Megabytes through Base64 both ways at the real piece size: seconds alone, minutes in the parallel
    // suite on a busy machine. The bound is for a case that stalls.
  }, 300_000);

  it('reads a file chosen through the file input where it lies, and sends any other file', async () => {
    const chosen = new File([new Uint8Array([1, 2, 3, 4])], 'clip.avi');
    const shell = fakeShell({ chosen });
    const converter = new NativeMediaConverter(shell.invoke);
    // The page may hold the chosen file under another type: the same name, size and bytes.
    const retyped = new File([chosen], chosen.name, { type: 'video/x-msvideo' });
    expect(Buffer.compare(await bytesOf(await converter.convert(retyped, 'mp4')), Buffer.from([4, 3, 2, 1]))).toBe(0);
    expect(shell.count('write')).toBe(0);
    expect(converter.uploadedBytes).toBe(0);
    // Same name and size, other bytes: not the chosen file, so its bytes are sent.
    const other = new File([new Uint8Array([9, 8, 7, 6])], 'clip.avi');
    expect(Buffer.compare(await bytesOf(await converter.convert(other, 'mp4')), Buffer.from([6, 7, 8, 9]))).toBe(0);
    expect(shell.count('write')).toBe(1);
    expect(converter.uploadedBytes).toBe(4);
  });

  it("fails with the worker's reason, and a cancelled conversion as an AbortError", async () => {
    const failing = new NativeMediaConverter(fakeShell({ fail: 'nothing in the file could be decoded' }).invoke);
    await expect(failing.convert(new Blob([new Uint8Array(9)]), 'mp4')).rejects.toThrow('nothing in the file could be decoded');

    const held = fakeShell({ holdUntilCancel: true });
    const controller = new AbortController();
    const converting = new NativeMediaConverter(held.invoke).convert(new Blob([new Uint8Array(9)]), 'mp4', { signal: controller.signal });
    await vi.waitFor(() => expect(held.count('convert')).toBe(1));
    controller.abort();
    await expect(converting).rejects.toMatchObject({ name: 'AbortError' });
    expect(held.count('cancel')).toBe(1);
  });

  it("reads a waveform back as the worker wrote it, peaks then RMS, and stops asking a shell that makes none", async () => {
    const chosen = new File([new Uint8Array([1, 2, 3, 4])], 'long.mp3');
    const shell = fakeShell({ chosen });
    const converter = new NativeMediaConverter(shell.invoke);
    const seen: number[] = [];
    const levels = await converter.waveform(chosen, 100, { duration: 0.03, audioTrack: 1, onProgress: (p) => seen.push(p) });
    expect(shell.calls.find((c) => c.cmd === 'plugin:media|waveform')?.args).toEqual({ job: 1, binsPerSecond: 100, duration: 0.03, audioTrack: 1 });
    expect(Array.from(levels.peaks)).toEqual([0.5, 0.5 + 1 / 1024, 0.5 + 2 / 1024]);
    expect(Array.from(levels.rms)).toEqual([0.25 + 3 / 1024, 0.25 + 4 / 1024, 0.25 + 5 / 1024]);
    expect(seen.at(-1)).toBe(1);
    expect(shell.count('write')).toBe(0);

    const old = fakeShell({ noWaveforms: true });
    const before = new NativeMediaConverter(old.invoke);
    await expect(before.waveform(new Blob([new Uint8Array(3)]), 100, { duration: 1 })).rejects.toThrow(WAVEFORMS_UNAVAILABLE);
    expect(before.makesWaveforms).toBe(false);
    await expect(before.waveform(new Blob([new Uint8Array(3)]), 100, { duration: 1 })).rejects.toThrow(WAVEFORMS_UNAVAILABLE);
    expect(old.count('waveform')).toBe(1);
  });

  it('is what the FFmpeg fallback uses when there is one: the wasm core never loads', async () => {
    const shell = fakeShell();
    const createCore = vi.fn();
    const ff = new FFmpegFallback({ createCore, native: () => new NativeMediaConverter(shell.invoke) });
    const file = new Blob([new Uint8Array([1, 2, 3])]);
    expect((await ff.transcodeToCompatible(file)).type).toBe('video/mp4');
    expect((await ff.probeAudioStreams(file)).audioStreamCount).toBe(1);
    const wav = await ff.extractAudioAsWav(file, 1);
    expect(wav.type).toBe('audio/wav');
    expect(shell.calls.filter((c) => c.cmd === 'plugin:media|convert').map((c) => c.args)).toEqual([
      { job: expect.any(Number), target: 'mp4' },
      { job: expect.any(Number), target: 'wav', audioTrack: 1 },
    ]);
    expect(createCore).not.toHaveBeenCalled();
  });

  it('takes a result the shell keeps in its media folder as a file it hands over: nothing of it is read back', async () => {
    const chosen = new File([new Uint8Array([1, 2, 3, 4])], 'take 1.avi');
    const mediaFolder = new Map<string, File>();
    const shell = fakeShell({ chosen, mediaFolder });
    const converter = new NativeMediaConverter(shell.invoke);
    const out = await converter.convert(chosen, 'mp4');
    // Kept for the page's own storage (its origin), which the shell's clearing goes by.
    expect(shell.calls.find((c) => c.cmd === 'plugin:media|keep')?.args).toEqual({ job: 1, name: 'take 1.mp4', storage: location.origin });
    expect(shell.count('read')).toBe(0);
    expect(converter.readBackBytes).toBe(0);
    expect(out).toBeInstanceOf(File);
    // Typed as converted, under the name the shell knows it by.
    expect([(out as File).name, out.type]).toEqual(['0badcafe-take 1.mp4', 'video/mp4']);
    expect(Buffer.compare(await bytesOf(out), Buffer.from([4, 3, 2, 1]))).toBe(0);
    // Where the shell keeps no media folder, the result is read back as before.
    const older = new NativeMediaConverter(fakeShell({ chosen }).invoke);
    expect(Buffer.compare(await bytesOf(await older.convert(chosen, 'mp4')), Buffer.from([4, 3, 2, 1]))).toBe(0);
    expect(older.readBackBytes).toBe(4);
  });
});
