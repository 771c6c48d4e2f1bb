// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { SilenceService } from '@/state/silence-service';
import { getAudioBridgeEffects, setAudioEffectStore } from '@/bridges/audio-effects-bridge';
import { getTransitionBridge } from '@/bridges/transition-bridge';
import { getNoiseReductionPreset } from './noise-reduction-presets';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { createDefaultTransform, deserializeProject, serializeProject } from '@/project/factory';
import type { Clip, Project } from '@/project/types';
import { applyDucking, DEFAULT_AUDIO_DUCKING_SETTINGS, DUCKING_MESSAGES, NO_TRIGGER_TRACK_HINT } from './audio-ducking-model';
import { AudioDuckingSection } from './AudioDuckingSection';
import { buildEntryExitKeyframes, detectEntryExitAnimation, withEntryExit, type EntryExitAnimation } from './entry-exit-model';
import { getAnalysisWindows, writeNoiseReduction } from './noise-reduction-model';
import { NoiseReductionSection } from './NoiseReductionSection';
import { TransitionsSection } from './TransitionsSection';
import { AudioEffectsSection, eqBandsFromGains, loadAudioEffects } from './AudioEffectsSection';
import { formatEasingLabel, valueAtPlayhead } from './KeyframesSection';
import { clipPanCurve, resolveClipVolumeAutomation } from '@/engines/audio/clip-audio';
import { mixClipInto } from '@/engines/audio/timeline-mixdown';

const store = () => useProjectStore.getState();
const RATE = 1000;

/** A trigger with loud bursts over the given stretches and silence elsewhere. */
function trigger(duration: number, bursts: [number, number][]) {
  const data = new Float32Array(duration * RATE);
  for (const [from, to] of bursts) for (let i = Math.round(from * RATE); i < Math.round(to * RATE); i++) data[i] = Math.sin(i) * 0.5;
  return { sampleRate: RATE, length: data.length, duration, getChannelData: () => data };
}

function loadDucking(): Project {
  const media = makeMedia('media-1', 20, { blob: new Blob(['x']) });
  const project = makeProject(
    [
      { id: 'music', type: 'audio', clips: [{ id: 'bed', start: 0, duration: 4 }] },
      { id: 'voice', type: 'audio', clips: [{ id: 'speech', start: 0, duration: 4 }] },
    ],
    [media],
  );
  store().loadProject(project);
  return project;
}

afterEach(cleanup);

describe('ducking', () => {
  beforeEach(loadDucking);
  const settings = { ...DEFAULT_AUDIO_DUCKING_SETTINGS, sourceTrackId: 'voice', holdTime: 0.2, attack: 0.1, release: 0.3 };

  it.each([
    ['0.15 s apart with hold 0.2 duck once', [[1, 1.5], [1.65, 2.2]], 4],
    ['0.25 s apart duck twice', [[1, 1.5], [1.75, 2.2]], 8],
  ] as const)('bursts %s', async (_name, bursts, points) => {
    await applyDucking(store, 'bed', settings, async () => trigger(4, bursts.map(([a, b]) => [a, b])));
    const clip = store().getClip('bed')!;
    expect(clip.automation!.volume).toHaveLength(points);
    expect(clip.automation!.volume!.every((p) => p.curve === 's-curve')).toBe(true);
    expect(clip.metadata!.audioDucking).toEqual({ ...settings, enabled: true });
  });

  it('puts the first point at 0 for a burst at 0.05 s with attack 0.1', async () => {
    await applyDucking(store, 'bed', settings, async () => trigger(4, [[0.05, 1]]));
    expect(store().getClip('bed')!.automation!.volume!.map((p) => [p.time, +p.value.toFixed(3)])).toEqual([
      [0, 1],
      [0.05, 0.3],
      [1, 0.3],
      [1.3, 1],
    ]);
  });

  it('fails without touching the clip when nothing crosses the threshold or the track is gone', async () => {
    await expect(applyDucking(store, 'bed', settings, async () => trigger(4, []))).rejects.toThrow(DUCKING_MESSAGES.noSpeech);
    await expect(applyDucking(store, 'bed', { ...settings, sourceTrackId: 'gone' }, async () => trigger(4, []))).rejects.toThrow(DUCKING_MESSAGES.invalidTrack);
    expect(store().getClip('bed')!.automation).toBeUndefined();
  });

  it('lists the voice track as trigger, and shows the hint when no other track has clips', () => {
    render(<AudioDuckingSection clipId="bed" />);
    fireEvent.click(screen.getByRole('switch', { name: 'Ducking' }));
    expect(screen.getByRole('button', { name: 'Track 2' })).toBeTruthy();
    cleanup();
    store().loadProject(makeProject([{ id: 'music', type: 'audio', clips: [{ id: 'bed', start: 0, duration: 4 }] }]));
    render(<AudioDuckingSection clipId="bed" />);
    fireEvent.click(screen.getByRole('switch', { name: 'Ducking' }));
    expect(screen.getByText(NO_TRIGGER_TRACK_HINT)).toBeTruthy();
  });

  it('keeps every setting with the clip before anything is applied: saved, shown again after a reload, one undo each', async () => {
    render(<AudioDuckingSection clipId="bed" />);
    fireEvent.click(screen.getByRole('switch', { name: 'Ducking' }));
    fireEvent.click(screen.getByRole('button', { name: 'Track 2' }));
    fireEvent.click(screen.getByRole('button', { name: 'Podcast' }));
    const kept = { ...DEFAULT_AUDIO_DUCKING_SETTINGS, enabled: true, sourceTrackId: 'voice', threshold: -28, reduction: 0.75, attack: 0.08, release: 0.4, holdTime: 0.3 };
    expect([store().getClip('bed')!.metadata?.audioDucking, store().getClip('bed')!.automation]).toEqual([kept, undefined]);
    cleanup();
    store().loadProject(deserializeProject(serializeProject(store().project)));
    render(<AudioDuckingSection clipId="bed" />);
    expect([screen.queryByText('Ducking Enabled') !== null, screen.getByRole('button', { name: 'Track 2' }).getAttribute('aria-pressed'), screen.queryByText('Apply Ducking') !== null]).toEqual([true, 'true', true]);
    fireEvent.click(screen.getByRole('switch', { name: 'Ducking' }));
    expect(store().getClip('bed')!.metadata?.audioDucking).toEqual({ ...kept, enabled: false });
    await act(async () => void (await store().undo()));
    expect(store().getClip('bed')!.metadata?.audioDucking).toEqual(kept);
    expect(screen.queryByText('Ducking Enabled')).not.toBeNull();
  });

  it('switches applied ducking off and on as its label says: the sound follows, and undo switches back', async () => {
    await applyDucking(store, 'bed', settings, async () => trigger(4, [[1, 2]]));
    const points = store().getClip('bed')!.automation!.volume!;
    const heard = () => resolveClipVolumeAutomation(store().getClip('bed')!, store().project.timeline);
    render(<AudioDuckingSection clipId="bed" />);
    expect(screen.getByText('Ducking Applied')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Ducking' }));
    expect([screen.queryByText('Ducking Disabled') !== null, screen.queryByText('Ducking Applied'), heard()]).toEqual([true, null, []]);
    fireEvent.click(screen.getByRole('switch', { name: 'Ducking' }));
    expect([screen.queryByText('Ducking Enabled') !== null, screen.queryByText('Ducking Applied') !== null, heard()]).toEqual([true, true, points]);
    fireEvent.click(screen.getByRole('switch', { name: 'Ducking' }));
    await act(async () => void (await store().undo()));
    expect([screen.queryByText('Ducking Enabled') !== null, heard()]).toEqual([true, points]);
  });

  it.each([
    ['Aggressive', { Attack: '0.05s', Release: '0.20s', 'Hold Time': '0.20s' }],
    ['Podcast', { Attack: '0.08s', Release: '0.40s', 'Hold Time': '0.30s' }],
  ])('"%s" shows its timing to the hundredth of a second', (preset, chips) => {
    render(<AudioDuckingSection clipId="bed" />);
    fireEvent.click(screen.getByRole('switch', { name: 'Ducking' }));
    fireEvent.click(screen.getByRole('button', { name: 'Track 2' }));
    fireEvent.click(screen.getByRole('button', { name: 'Timing Controls' }));
    fireEvent.click(screen.getByRole('button', { name: preset }));
    const chip = (label: string) => document.querySelector(`[data-control="${label} value"]`)?.textContent;
    expect(Object.fromEntries(Object.keys(chips).map((label) => [label, chip(label)]))).toEqual(chips);
    expect(chip('Detection Threshold')).toBe(preset === 'Aggressive' ? '-25dB' : '-28dB');
  });
});

describe('silence regions', () => {
  it('with pads 0.1 and minimum 0.5 drops a 0.6 s silence and keeps 0.6 s of a 0.8 s one', async () => {
    store().loadProject(makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 8 }] }], [makeMedia('media-1', 8, { blob: new Blob(['x']) })]));
    const service = new SilenceService({ decode: async () => ({ duration: 8 }) as AudioBuffer, detect: () => [{ start: 1, end: 1.6 }, { start: 4, end: 4.8 }] });
    const { silentRegions } = await service.analyzeClip('c');
    expect(silentRegions.map((r) => +r.duration.toFixed(6))).toEqual([0.6]);
  });
});

const entry = (preset: EntryExitAnimation['preset'], duration = 0.5): EntryExitAnimation => ({ preset, duration, easing: 'ease-out' });
const exit = (preset: EntryExitAnimation['preset'], duration = 0.5): EntryExitAnimation => ({ preset, duration, easing: 'ease-in' });

describe('entry and exit keyframes', () => {
  const transform = { ...createDefaultTransform(), position: { x: 0.5, y: 0.5 } };
  const clip = { transform, duration: 4, keyframes: [] };

  it('writes entry "fade" 0.5 s on a 4 s clip as exactly two keyframes', () => {
    expect(buildEntryExitKeyframes(clip, entry('fade'), exit('none')).map((k) => [k.id, k.property, k.time, k.value, k.easing])).toEqual([
      ['kf-entry-opacity-0', 'opacity', 0, 0, 'ease-out'],
      ['kf-entry-opacity-1', 'opacity', 0.5, 1, 'ease-out'],
    ]);
  });

  it('moves a text clip at x 0.5 by exit "slide-right" of 1 s from 0.5 at 3 s to 1.6 at 4 s', () => {
    expect(buildEntryExitKeyframes(clip, entry('none'), exit('slide-right', 1)).map((k) => [k.property, k.time, +Number(k.value).toFixed(6)])).toEqual([
      ['position.x', 3, 0.5],
      ['position.x', 4, 1.6],
    ]);
  });

  it('replaces on re-applying, keeps other keyframes, and reads the choices back', () => {
    const other = { id: 'kf-own', time: 1, property: 'rotation', value: 10, easing: 'linear' };
    let keyframes = withEntryExit({ ...clip, keyframes: [other] }, entry('zoom-in', 0.8), exit('slide-right', 1));
    keyframes = withEntryExit({ ...clip, keyframes }, entry('zoom-in', 0.8), exit('slide-right', 1));
    expect(keyframes.filter((k) => k.id.startsWith('kf-entry-'))).toHaveLength(6);
    expect(keyframes.filter((k) => k.id.startsWith('kf-exit-'))).toHaveLength(2);
    expect(keyframes).toContainEqual(other);
    const read = detectEntryExitAnimation({ ...clip, keyframes });
    expect(read.entry).toEqual(entry('zoom-in', 0.8));
    expect(read.exit).toEqual(exit('slide-right', 1));
    expect(withEntryExit({ ...clip, keyframes }, entry('none'), exit('none'))).toEqual([other]);
    expect(detectEntryExitAnimation({ ...clip, keyframes: buildEntryExitKeyframes(clip, entry('iris-star'), exit('none')) }).entry.preset).toBe('iris-circle');
  });

  it('applies through the section onto the clip, and writes media-clip slides in frame pixels', () => {
    store().loadProject(makeProject([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 4 }] }]));
    render(<TransitionsSection clipId="a" />);
    const entryBlock = screen.getByTestId('entry-animation');
    // Every preset but "None" shows its icon, in both blocks.
    for (const block of [entryBlock, screen.getByTestId('exit-animation')]) {
      const iconed = [...block.querySelectorAll('button[aria-pressed]')].filter((button) => button.querySelector('[data-testid="preset-icon"]')).map((button) => button.textContent);
      expect([iconed.length, iconed.includes('None')]).toEqual([13, false]);
    }
    fireEvent.click(entryBlock.querySelector('button:nth-child(3)')!); // Slide Left
    fireEvent.click(screen.getByText('Apply Entry/Exit Animations'));
    const keyframes = store().getClip('a')!.keyframes;
    expect(keyframes.map((k) => [k.property, k.time, k.value])).toEqual([
      ['position.x', 0, -1920],
      ['position.x', 0.5, 0],
    ]);
    expect(screen.getByText('No adjacent clips are available on this track.')).toBeTruthy();
  });
});

describe('clip-to-clip transitions', () => {
  it('limits clips of 0.8 s and 3 s to 1.6 s with the handle warning', () => {
    const bridge = getTransitionBridge();
    if (!bridge.isInitialized()) bridge.initialize();
    const project = makeProject([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 0.8 }, { id: 'b', start: 0.8, duration: 3 }] }]);
    const [a, b] = project.timeline.tracks[0]!.clips as [Clip, Clip];
    const v = bridge.validateTransition(a, b, 2);
    expect(v.maxDuration).toBeCloseTo(1.6, 9);
    expect(v.warning).toMatch(/Maximum transition duration is 1\.60s$/);
    store().loadProject(project);
    render(<TransitionsSection clipId="b" />);
    expect(screen.getByTestId('incoming-transition')).toBeTruthy();
    expect(screen.queryByTestId('outgoing-transition')).toBeNull();
    fireEvent.click(screen.getByText('Apply Transition'));
    expect(store().project.timeline.tracks[0]!.transitions.map((t) => [t.clipAId, t.clipBId, t.type, t.duration])).toEqual([['a', 'b', 'crossfade', 1]]);
  });
});

describe('noise reduction', () => {
  beforeEach(() => {
    setAudioEffectStore(() => store());
    store().loadProject(makeProject([{ id: 'a', type: 'audio', clips: [{ id: 'rec', start: 0, duration: 60 }] }]));
  });

  it('samples 60 s in three 8 s windows and 30 s in two 12 s ones', () => {
    const round = (w: { start: number; end: number }[]) => w.map((x) => [+x.start.toFixed(6), +x.end.toFixed(6)]);
    expect(round(getAnalysisWindows(60))).toEqual([[6.8, 14.8], [26, 34], [45.2, 53.2]]);
    expect(round(getAnalysisWindows(30))).toEqual([[0, 12], [18, 30]]);
    expect(getAnalysisWindows(10)).toEqual([{ start: 0, end: 10 }]);
    expect(getAnalysisWindows(0)).toEqual([]);
  });

  it('"Balanced" makes one noiseReduction effect at −34 dB and 0.56; "Hear Original" bypasses it in the preview only', () => {
    const bridge = getAudioBridgeEffects();
    const deps = {
      applyNoiseReduction: bridge.applyNoiseReduction.bind(bridge),
      updateNoiseReduction: bridge.updateNoiseReduction.bind(bridge),
      toggleAudioEffect: store().toggleAudioEffect,
      setAudioEffectPreviewBypass: store().setAudioEffectPreviewBypass,
    };
    const id = writeNoiseReduction(deps, 'rec', getNoiseReductionPreset('balanced').config, null);
    expect(writeNoiseReduction(deps, 'rec', getNoiseReductionPreset('balanced').config, id)).toBe(id);
    const effects = store().getClip('rec')!.audioEffects;
    expect(effects).toHaveLength(1);
    expect(effects[0]).toMatchObject({ type: 'noiseReduction', enabled: true, params: { threshold: -34, reduction: 0.56 } });
    render(<NoiseReductionSection clipId="rec" />);
    fireEvent.click(screen.getByText('Hear Original'));
    expect(store().getClip('rec')!.audioEffects[0]!.metadata?.previewBypass).toBe(true);
    fireEvent.click(screen.getByText('Hear Cleaned'));
    expect(store().getClip('rec')!.audioEffects[0]!.metadata?.previewBypass).not.toBe(true);
  });

  describe('shows the stored effect of the clip it is given', () => {
    const HUM = [-38, 70, 12, 170];
    const DEFAULTS = [-40, 50, 10, 100];
    beforeEach(() => {
      const hum = { id: 'nr', type: 'noiseReduction', params: { ...getNoiseReductionPreset('hum').config }, enabled: true };
      store().loadProject(
        makeProject([
          { id: 'a', type: 'audio', clips: [{ id: 'rec', start: 0, duration: 60, extra: { audioEffects: [hum] } }] },
          { id: 'b', type: 'audio', clips: [{ id: 'plain', start: 0, duration: 60 }] },
        ]),
      );
    });
    /** What the section shows: the mode line, the pressed presets, on or off, and the four sliders. */
    const shown = () => ({
      mode: screen.getByText(/^Current mode:/).textContent,
      pressed: screen.getAllByRole('button', { pressed: true }).map((b) => b.dataset.testid).filter((id) => id?.startsWith('noise-preset-')),
      state: screen.getByText(/^(Applied|Off)$/).textContent,
      sliders: screen.getAllByRole('slider').map((slider) => Number(slider.getAttribute('aria-valuenow'))),
    });
    const HUM_SHOWN = { mode: 'Current mode: Hum & HVAC', pressed: ['noise-preset-hum'], state: 'Applied', sliders: HUM };
    const PLAIN_SHOWN = { mode: 'Current mode: Balanced', pressed: ['noise-preset-balanced'], state: 'Off', sliders: DEFAULTS };

    it.each([
      ['opened on the clip with "Hum & HVAC" (as after a reload)', ['rec'], HUM_SHOWN],
      ['opened on a clip without the effect', ['plain'], PLAIN_SHOWN],
      ['moved from the hum clip to one without the effect', ['rec', 'plain'], PLAIN_SHOWN],
      ['moved back to the hum clip', ['rec', 'plain', 'rec'], HUM_SHOWN],
    ])('%s', (_name, clips, expected) => {
      const { rerender } = render(<NoiseReductionSection clipId={clips[0]!} />);
      for (const clipId of clips.slice(1)) rerender(<NoiseReductionSection clipId={clipId} />);
      expect(shown()).toEqual(expected);
    });
  });
});

describe('a switched-off effect keeps what is set on it', () => {
  const hum = { ...getNoiseReductionPreset('hum').config };
  const effects = {
    eq: { id: 'eq1', type: 'eq', enabled: false, params: { bands: eqBandsFromGains([0, 0, 0, 0, 0]) } },
    nr: { id: 'nr1', type: 'noiseReduction', enabled: false, params: hum },
  };
  const slider = (index: number) => screen.getAllByRole('slider')[index]!;
  const sections = {
    equalizer: {
      render: () => render(<AudioEffectsSection clipId="rec" />),
      move: () => fireEvent.change(slider(2), { target: { value: '6' } }),
      switchOn: () => fireEvent.click(screen.getByRole('switch', { name: 'Equalizer' })),
      type: 'eq',
      read: (params: Record<string, unknown>) => (params.bands as { gain: number }[]).map((b) => b.gain),
    },
    compressor: {
      render: () => {
        render(<AudioEffectsSection clipId="rec" />);
        fireEvent.click(screen.getByRole('button', { name: 'Compressor' }));
      },
      move: () => fireEvent.keyDown(slider(5), { key: 'ArrowRight' }),
      switchOn: () => fireEvent.click(screen.getByRole('switch', { name: 'Compressor' })),
      type: 'compressor',
      read: (params: Record<string, unknown>) => [params.threshold, params.ratio],
    },
    noise: {
      render: () => render(<NoiseReductionSection clipId="rec" />),
      move: () => fireEvent.keyDown(slider(0), { key: 'ArrowRight' }),
      switchOn: () => fireEvent.click(screen.getByRole('switch', { name: 'Noise Reduction' })),
      type: 'noiseReduction',
      read: (params: Record<string, unknown>) => [params.threshold, params.reduction],
    },
  };
  it.each([
    ['Equalizer, switched off: a band moved sounds once it is on', sections.equalizer, [effects.eq], [0, 0, 6, 0, 0]],
    ['Equalizer, never switched on: a band moved is kept in an effect switched off', sections.equalizer, [], [0, 0, 6, 0, 0]],
    ['Compressor, never switched on: a threshold moved is kept in an effect switched off', sections.compressor, [], [-19, 4]],
    ['Noise Reduction, switched off: a threshold moved sounds once it is on', sections.noise, [effects.nr], [hum.threshold + 1, hum.reduction]],
    ['Noise Reduction, never switched on: a threshold moved is kept in an effect switched off', sections.noise, [], [-39, 0.5]],
  ] as const)('%s, saved with the project and taken back by one undo', async (_name, section, initial, expected) => {
    setAudioEffectStore(() => store());
    store().loadProject(makeProject([{ id: 'a', type: 'audio', clips: [{ id: 'rec', start: 0, duration: 10, extra: { audioEffects: [...initial] } }] }]));
    const held = () => store().getClip('rec')!.audioEffects.map((e) => ({ id: e.id, type: e.type, enabled: e.enabled, read: section.read(e.params) }));
    const before = held();
    section.render();
    section.move();
    const kept = held();
    expect(kept.map(({ type, enabled, read }) => ({ type, enabled, read }))).toEqual([{ type: section.type, enabled: false, read: expected }]);
    if (initial.length > 0) expect(kept[0]!.id).toBe(initial[0]!.id);
    const saved = deserializeProject(serializeProject(store().project)).timeline.tracks[0]!.clips[0]!.audioEffects;
    expect(saved.map((e) => section.read(e.params))).toEqual([expected]);

    await act(async () => void (await store().undo()));
    expect(held()).toEqual(before);
    // Moved again after the undo, then switched on: the clip plays what was set.
    section.move();
    section.switchOn();
    expect(held().map(({ type, enabled, read }) => ({ type, enabled, read }))).toEqual([{ type: section.type, enabled: true, read: expected }]);
  });
});

describe('audio effects and keyframe values', () => {
  it('loads a clip’s effects over the defaults and rebuilds the five bands', () => {
    const state = loadAudioEffects([
      { id: 'c1', type: 'compressor', enabled: true, params: { attack: 0.005, release: 1 } },
      { id: 'e1', type: 'eq', enabled: false, params: { bands: eqBandsFromGains([0, 0, 3, 0, 0]) } },
    ]);
    expect(state.kinds.compressor).toMatchObject({ enabled: true, effectId: 'c1', values: { threshold: -20, ratio: 4, attack: 0.005, release: 1 } });
    expect(state.gains).toEqual([0, 0, 3, 0, 0]);
    expect(eqBandsFromGains([1, 2, 3, 4, 5]).map((b) => [b.type, b.frequency, b.gain])).toEqual([
      ['lowshelf', 60, 1],
      ['peaking', 250, 2],
      ['peaking', 1000, 3],
      ['peaking', 4000, 4],
      ['highshelf', 16000, 5],
    ]);
  });

  it('gives a first keyframe the property default and later ones the interpolated value; labels easings', () => {
    expect(valueAtPlayhead([], 'opacity', 1)).toBe(1);
    expect(valueAtPlayhead([], 'position.x', 1)).toBe(0);
    const ramp = [
      { id: 'a', time: 0, property: 'opacity', value: 0, easing: 'linear' },
      { id: 'b', time: 2, property: 'opacity', value: 1, easing: 'linear' },
    ];
    expect(valueAtPlayhead(ramp, 'opacity', 1)).toBeCloseTo(0.5, 9);
    expect(['easeInOutQuad', 'linear', 'ease-out'].map(formatEasingLabel)).toEqual(['In Out Quad', 'linear', '-out']);
  });
});

describe('keyframed volume and pan, as preview and export read them', () => {
  const keyed = (property: string, from: number, to: number) => [
    { id: `${property}0`, time: 0, property, value: from, easing: 'linear' },
    { id: `${property}1`, time: 2, property, value: to, easing: 'linear' },
  ];

  it('turns "volume" keyframes into gain points, scaled by ducking where both are set', () => {
    const project = makeProject([{ id: 'a', type: 'audio', clips: [{ id: 'c', start: 0, duration: 4, extra: { keyframes: keyed('volume', 0, 1) } }] }]);
    const clip = project.timeline.tracks[0]!.clips[0]!;
    const at = (points: { time: number; value: number }[], t: number) => points.find((p) => Math.abs(p.time - t) < 1e-9)!.value;
    const plain = resolveClipVolumeAutomation(clip, project.timeline);
    expect([0, 1, 2, 4].map((t) => +at(plain, t).toFixed(6))).toEqual([0, 0.5, 1, 1]);
    const ducked = resolveClipVolumeAutomation({ ...clip, automation: { volume: [{ time: 0, value: 0.5 }, { time: 4, value: 0.5 }] } }, project.timeline);
    expect(+at(ducked, 2).toFixed(6)).toBe(0.5);
  });

  it('mixes a keyframed pan from left to right over the clip', () => {
    const rate = 1000;
    const mono = new Float32Array(2000).fill(1);
    const out = [new Float32Array(2000), new Float32Array(2000)];
    const panAt = clipPanCurve({ keyframes: keyed('pan', -1, 1) })!;
    mixClipInto(out, 0, { channels: [mono], offset: 0 }, 0, 2000, { pan: 0, panAt, volume: 1, volumeAutomation: [] }, 2, rate);
    expect([out[0]![0]!, out[1]![0]!].map((v) => +v.toFixed(3))).toEqual([1, 0]);
    expect(+out[0]![1024]!.toFixed(2)).toBeCloseTo(out[1]![1024]!, 1);
    expect([out[0]![1999]!, out[1]![1999]!].map((v) => +v.toFixed(2))).toEqual([0.06, 1]);
  });
});
