import { afterEach, describe, expect, it, vi } from 'vitest';
import { BUILTIN_CATALOGUE } from './catalogue';
import { audioBufferToBlob, getScaleFrequencies, noteToFreq, SoundGenerator, toInt16, type OfflineContextFactory } from './sound-generator';
import { CATALOGUE_RENDER_CONCURRENCY, SoundLibraryEngine, runBounded } from './sound-library-engine';
import { IDLE_SUSPEND_MS } from '@/engines/audio/quiet-context';

/** Buffers of the requested size, rendered as silence. */
function fakeBuffer(channels: number, length: number, sampleRate: number) {
  const data = Array.from({ length: channels }, () => new Float32Array(length));
  return { numberOfChannels: channels, length, sampleRate, duration: length / sampleRate, getChannelData: (c: number) => data[c]! };
}

/**
 * Any node or parameter the sounds' graphs use, inert: one plain object serves every node of every
 * graph, so building a long loop's graph of thousands of notes costs next to nothing.
 */
const anyParam = { value: 0, setValueAtTime() {}, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {} };
const anyNode = {
  connect: (next: unknown) => next,
  disconnect() {},
  start() {},
  stop() {},
  ...Object.fromEntries(['frequency', 'gain', 'Q', 'detune', 'pan', 'threshold', 'ratio', 'attack', 'release', 'knee'].map((name) => [name, anyParam])),
  type: '',
  buffer: null,
};
const fakeNode = () => anyNode;

/**
 * An offline context whose renders take a turn of the event loop and report how many run together.
 * With `oneFrame` every buffer (noise sources, the rendered sound) holds a single frame: the sounds'
 * graphs are built as always, without the cost of filling and encoding seconds of samples.
 */
function fakeContexts({ oneFrame = false } = {}) {
  let running = 0;
  const state = { peak: 0, renders: 0 };
  const frames = (n: number) => (oneFrame ? 1 : n);
  const factory: OfflineContextFactory = (channels, length, sampleRate) =>
    ({
      sampleRate,
      destination: fakeNode(),
      createBuffer: (c: number, n: number, rate: number) => fakeBuffer(c, frames(n), rate),
      createOscillator: fakeNode,
      createGain: fakeNode,
      createBiquadFilter: fakeNode,
      createBufferSource: fakeNode,
      createStereoPanner: fakeNode,
      createDynamicsCompressor: fakeNode,
      createConvolver: fakeNode,
      startRendering: async () => {
        running++;
        state.renders++;
        state.peak = Math.max(state.peak, running);
        await new Promise((r) => setTimeout(r, 0));
        running--;
        return fakeBuffer(channels, frames(length), sampleRate);
      },
    }) as unknown as OfflineAudioContext;
  return { factory, state };
}

afterEach(() => vi.restoreAllMocks());

describe('sound generator', () => {
  it('stores samples as 16-bit integers, -1 as -32768 and +1 as 32767, by truncation', () => {
    expect([-1, 1, -0.9999, 2, -2, 0.5].map(toInt16)).toEqual([-32768, 32767, -32764, 32767, -32768, 16383]);
    const buffer = fakeBuffer(2, 1, 44100);
    buffer.getChannelData(0)[0] = -1;
    buffer.getChannelData(1)[0] = 1;
    return audioBufferToBlob(buffer)
      .arrayBuffer()
      .then((bytes) => {
        const view = new DataView(bytes);
        expect([view.getUint16(22, true), view.getUint32(24, true), view.getUint16(34, true)]).toEqual([2, 44100, 16]);
        expect([view.getInt16(44, true), view.getInt16(46, true)]).toEqual([-32768, 32767]);
      });
  });

  it('renders the 0.08 s click to a 14,156-byte WAV once, and answers a repeated id from its cache', async () => {
    const { factory, state } = fakeContexts();
    const generator = new SoundGenerator(factory);
    const click = await generator.generateClick('c', 'Click');
    expect(click.blob.size).toBe(14156);
    expect(click.blob.type).toBe('audio/wav');
    expect(click.item).toMatchObject({ id: 'c', category: 'sfx', subcategory: 'ui', duration: 0.08, isBuiltin: true, license: 'royalty-free' });
    expect(click.item.previewUrl).toBe(click.dataUrl);
    expect(await generator.generatePop('c', 'Other')).toBe(click);
    expect(state.renders).toBe(1);
    generator.dispose();
  });

  // Each voice of the catalogue (one generator method, whatever its settings), rendered at full length.
  it('looks up notes and builds scales', () => {
    expect([noteToFreq('C4'), noteToFreq('A2'), noteToFreq('C6'), noteToFreq('E5'), noteToFreq('E#4')]).toEqual([261.63, 110, 1046.5, 659.25, 440]);
    const scale = getScaleFrequencies(261.63, [0, 2, 4, 7, 9], 2);
    expect(scale).toHaveLength(10);
    expect(scale[9]).toBeCloseTo(880, 0);
  });
});

describe('sound library', () => {
  // Builds the graphs of all 109 sounds: its own bound for a loaded machine.
  it('holds 34 effects and 75 music loops once initialised, made a few renders at a time', async () => {
    const { factory, state } = fakeContexts({ oneFrame: true });
    const library = new SoundLibraryEngine(new SoundGenerator(factory));
    expect(library.getMusic()).toEqual([]);
    await library.ensureInitialized();
    expect(library.getSFX()).toHaveLength(34);
    expect(library.getMusic()).toHaveLength(75);
    expect(library.getAllSounds().map((s) => s.id)).toEqual(BUILTIN_CATALOGUE.map((e) => e.id));
    expect(state.peak).toBe(CATALOGUE_RENDER_CONCURRENCY);
    expect(library.getSoundBlob('sfx-ui-click-1')?.type).toBe('audio/wav');
    expect(library.getSound('music-lofi-drums-1')).toMatchObject({ bpm: 85, subcategory: 'lofi', mood: ['calm'] });
    expect(library.getSound('music-lofi-drums-1')).not.toHaveProperty('key');
    expect(library.getSound('music-ambient-pad-1')?.bpm).toBe(60);

    expect(library.search({ searchQuery: 'HIT' }).map((s) => s.id)).toEqual([
      'sfx-impact-heavy-1',
      'sfx-impact-light-1',
      'sfx-impact-punch-1',
      'sfx-cinematic-hit-1',
      'sfx-cinematic-hit-2',
    ]);
    const fast = library.search({ minBpm: 100 });
    expect(fast.some((s) => s.category === 'sfx')).toBe(false);
    expect(fast.every((s) => s.bpm! >= 100)).toBe(true);
    expect(library.search({ category: 'music', mood: ['mysterious'], maxDuration: 8 }).map((s) => s.id)).toEqual(['music-ambient-arp-1']);

    expect(library.removeSound('sfx-ui-click-1')).toBe(false);
    const custom = library.addCustomSound({ id: 'mine', name: 'Mine', category: 'sfx', subcategory: 'ui', duration: 1, tags: [], isBuiltin: true });
    expect(custom.isBuiltin).toBe(false);
    expect(library.getAllSounds().at(-1)).toBe(custom);
    expect(library.removeSound('mine')).toBe(true);
  });

  it('stays empty and logs when any render fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = [...BUILTIN_CATALOGUE.slice(0, 3), { id: 'bad', name: 'Bad', recipe: () => Promise.reject(new Error('no audio')) }];
    const library = new SoundLibraryEngine(new SoundGenerator(fakeContexts().factory), failing);
    await library.ensureInitialized();
    expect(library.getAllSounds()).toEqual([]);
    expect(error).toHaveBeenCalledWith('[SoundLibrary] Failed to generate sounds:', expect.any(Error));
  });

  it('runs bounded tasks in order and stops starting new ones after a failure', async () => {
    const started: number[] = [];
    const tasks = [0, 1, 2, 3, 4].map((i) => async () => {
      started.push(i);
      if (i === 1) throw new Error('x');
      return i;
    });
    await expect(runBounded(tasks, 2)).rejects.toThrow('x');
    expect(started).toEqual([0, 1, 2]);
    expect(await runBounded(tasks.slice(2), 2)).toEqual([2, 3, 4]);
  });

  it('analyses a silent buffer to 120 bpm, no beats and a flat waveform', () => {
    const library = new SoundLibraryEngine(new SoundGenerator(fakeContexts().factory), []);
    const analysis = library.analyzeAudio(fakeBuffer(1, 44100, 44100));
    expect(analysis).toMatchObject({ bpm: 120, beats: [] });
    expect(analysis.waveform).toEqual(new Array(200).fill(0));
  });
});

describe('sound previews', () => {
  /** A preview context whose sources say whether they are still playing, and that suspends and resumes at once. */
  function previewPlatform() {
    const sources: { url: string; playing: boolean; state: AudioContextState }[] = [];
    const pending = new Map<string, () => void>();
    const contexts: Array<{ state: AudioContextState }> = [];
    class PreviewContext {
      state: AudioContextState = 'running';
      constructor() {
        contexts.push(this);
      }
      private readonly listeners: Array<() => void> = [];
      addEventListener = (_: string, f: () => void) => this.listeners.push(f);
      removeEventListener = () => undefined;
      private become = async (state: AudioContextState) => {
        this.state = state;
        this.listeners.forEach((f) => f());
      };
      suspend = () => this.become('suspended');
      resume = () => this.become('running');
      destination = anyNode;
      createGain = () => ({ ...anyNode, gain: { value: 1 } });
      decodeAudioData = async (bytes: ArrayBuffer) => ({ url: new TextDecoder().decode(bytes) });
      createBufferSource() {
        const entry = { url: '', playing: false, state: this.state };
        const node = {
          ...anyNode,
          buffer: null as { url: string } | null,
          start: () => {
            entry.url = node.buffer!.url;
            entry.playing = true;
            entry.state = this.state;
            sources.push(entry);
          },
          stop: () => void (entry.playing = false),
        };
        return node;
      }
      close = async () => {};
    }
    vi.stubGlobal('AudioContext', PreviewContext);
    vi.stubGlobal(
      'fetch',
      (url: string) =>
        new Promise((resolve) => pending.set(url, () => resolve({ arrayBuffer: async () => new TextEncoder().encode(url).buffer }))),
    );
    const settle = async (url: string) => {
      pending.get(url)!();
      for (let i = 0; i < 10; i++) await Promise.resolve();
    };
    return { sources, settle, contexts };
  }
  const sound = (id: string) => ({ id, name: id, category: 'sfx' as const, subcategory: 'ui', duration: 1, tags: [], isBuiltin: true, previewUrl: id });

  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['a then b, fetched in order, then stop', ['a', 'b'], ['a', 'b'], true, []],
    ['a then b, b fetched first, then stop', ['a', 'b'], ['b', 'a'], true, []],
    ['a then b, both fetched, no stop: only b plays', ['a', 'b'], ['b', 'a'], false, ['b']],
    ['a stopped while still fetching', ['a'], ['a'], true, []],
  ])('%s', async (_name, pressed, fetched, stopAfterPresses, playing) => {
    const { sources, settle } = previewPlatform();
    const library = new SoundLibraryEngine(new SoundGenerator(fakeContexts().factory), []);
    const previews = pressed.map((id) => library.previewSound(sound(id)));
    if (stopAfterPresses) library.stopPreview();
    for (const url of fetched) await settle(url);
    await Promise.all(previews);
    expect(sources.filter((s) => s.playing).map((s) => s.url)).toEqual(playing);
    library.stopPreview();
    expect(sources.some((s) => s.playing)).toBe(false);
  });

  it('keeps its context awake for a preview fetched slower than the idle time, and rests it once the preview stops', async () => {
    vi.useFakeTimers();
    try {
      const { sources, settle, contexts } = previewPlatform();
      const library = new SoundLibraryEngine(new SoundGenerator(fakeContexts().factory), []);
      const preview = library.previewSound(sound('slow'));
      await vi.advanceTimersByTimeAsync(IDLE_SUSPEND_MS * 2);
      await settle('slow');
      await preview;
      expect(sources.map((s) => [s.url, s.playing, s.state])).toEqual([['slow', true, 'running']]);
      library.stopPreview();
      await vi.advanceTimersByTimeAsync(IDLE_SUSPEND_MS + 100);
      expect([sources[0]!.playing, contexts[0]!.state]).toEqual([false, 'suspended']);
    } finally {
      vi.useRealTimers();
    }
  });
});
