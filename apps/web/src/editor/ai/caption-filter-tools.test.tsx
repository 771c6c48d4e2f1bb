// @vitest-environment happy-dom
// The live caption tool (captions added on stop and again from the list, recognition kept when the panel goes) and the filter presets.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { FILTER_PRESETS } from '@/services/presets';
import { AssetsPanel } from '../assets/AssetsPanel';
import { AutoCaptionPanel } from './AutoCaptionPanel';
import { applyFilterPreset, FilterPresetsPanel } from './FilterPresetsPanel';
import { makeProject } from '@/project/actions/test-fixtures';

/** The store as made, before any case stands in for its actions. */
const madeStore = { ...useProjectStore.getState() };

class FakeRecognition {
  static last: FakeRecognition | null = null;
  lang = '';
  continuous = false;
  interimResults = false;
  maxAlternatives = 1;
  onresult: ((event: unknown) => void) | null = null;
  onerror = null;
  onend = null;
  running = false;
  constructor() {
    FakeRecognition.last = this;
  }
  start() {
    this.running = true;
  }
  stop() {
    this.running = false;
  }
  say(text: string) {
    const result = Object.assign([{ transcript: text, confidence: 0.9 }], { isFinal: true });
    this.onresult?.({ results: [result] });
  }
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('auto captions', () => {
  const setUp = () => {
    vi.stubGlobal('SpeechRecognition', FakeRecognition);
    const added: string[] = [];
    const addSubtitle = vi.fn(async (subtitle: { text: string }) => void added.push(subtitle.text));
    const applySubtitleStylePreset = vi.fn(async () => true);
    useProjectStore.setState({ addSubtitle, applySubtitleStylePreset } as never);
    return { added, applySubtitleStylePreset };
  };

  it('adds the captions on stop; the list stays, and "Add to Timeline" adds them again and empties it', async () => {
    const { added, applySubtitleStylePreset } = setUp();
    render(<AutoCaptionPanel />);
    fireEvent.change(screen.getByLabelText('Caption Style'), { target: { value: 'bold' } });
    await act(async () => fireEvent.click(screen.getByText('Start Recording')));
    const mic = FakeRecognition.last!;
    expect(mic.running).toBe(true);
    act(() => {
      mic.say('hello there');
      mic.say('second line');
    });
    await act(async () => fireEvent.click(screen.getByText('Stop Recording')));
    expect(mic.running).toBe(false);
    expect(added).toEqual(['hello there', 'second line']);
    expect(applySubtitleStylePreset).toHaveBeenCalledWith('bold');
    expect(screen.getByText('2 captions detected')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Add to Timeline')));
    expect(added).toEqual(['hello there', 'second line', 'hello there', 'second line']);
    expect(applySubtitleStylePreset).toHaveBeenCalledTimes(2);
    expect(screen.queryByText('2 captions detected')).toBeNull();
    expect(screen.queryByText('Add to Timeline')).toBeNull();
  });

  it('recognition goes on when the panel goes; the panel opened again stops it and adds every caption since the start', async () => {
    const { added } = setUp();
    render(<AssetsPanel />);
    fireEvent.click(screen.getByTestId('assets-tab-ai'));
    fireEvent.click(screen.getByText('Auto Captions'));
    await act(async () => fireEvent.click(screen.getByText('Start Recording')));
    const mic = FakeRecognition.last!;
    act(() => mic.say('before the switch'));
    // The Media tab: the caption tool goes away, recognition does not.
    fireEvent.click(screen.getByTestId('assets-tab-media'));
    expect(screen.queryByTestId('auto-caption-panel')).toBeNull();
    expect(mic.running).toBe(true);
    act(() => mic.say('while away'));
    fireEvent.click(screen.getByTestId('assets-tab-ai'));
    fireEvent.click(screen.getByText('Auto Captions'));
    await screen.findByText('Stop Recording');
    act(() => mic.say('after coming back'));
    await act(async () => fireEvent.click(screen.getByText('Stop Recording')));
    expect(mic.running).toBe(false);
    expect(added).toEqual(['before the switch', 'while away', 'after coming back']);
    expect(screen.getByText('3 captions detected')).toBeTruthy();
  });
});

describe('filter presets', () => {
  it('replaces every effect of the clip with the preset\'s, in order', () => {
    const removed: string[] = [];
    const added: string[] = [];
    useProjectStore.setState({
      getVideoEffects: () => [{ id: 'blur-1', type: 'blur' }],
      removeVideoEffect: (_clip: string, id: string) => removed.push(id) > 0,
      addVideoEffect: (_clip: string, type: string) => void added.push(type),
    } as never);
    applyFilterPreset('clip-1', FILTER_PRESETS.find((preset) => preset.name === 'Film Noir')!);
    expect(removed).toEqual(['blur-1']);
    expect(added).toEqual(['saturation', 'contrast', 'brightness', 'vignette', 'grain']);
  });

  it('applying a preset is one undo step, and so is a drag of its Intensity', async () => {
    useProjectStore.setState(madeStore);
    useProjectStore.getState().loadProject({ ...makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4 }] }]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    await useProjectStore.getState().addVideoEffect('c', 'blur', {});
    render(<FilterPresetsPanel clipId="c" />);
    const types = () => useProjectStore.getState().getVideoEffects('c').map((e) => e.type);
    const contrast = () => useProjectStore.getState().getVideoEffects('c').find((e) => e.type === 'contrast')?.params.value;
    fireEvent.click(screen.getByText('Film Noir'));
    expect(types()).toEqual(['saturation', 'contrast', 'brightness', 'vignette', 'grain']);
    const slider = screen.getByLabelText('Intensity');
    fireEvent.pointerDown(slider);
    for (const value of ['80', '60', '50']) fireEvent.change(slider, { target: { value } });
    expect(contrast()).toBeCloseTo(1.2, 9);
    await act(async () => void (await useProjectStore.getState().undo()));
    expect(contrast()).toBeCloseTo(1.4, 9);
    await act(async () => void (await useProjectStore.getState().undo()));
    expect(types()).toEqual(['blur']);
  });

  it('shows the category icons; an applied preset has an Intensity from 100 %, and 50 % sets each value halfway from its default', () => {
    useProjectStore.setState(madeStore);
    useProjectStore.getState().loadProject({ ...makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4 }] }]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    render(<FilterPresetsPanel clipId="c" />);
    for (const icon of ['film', 'camera', 'moon', 'palette', 'sparkles']) expect(screen.getByTestId(`filter-category-icon-${icon}`)).toBeTruthy();
    expect(screen.queryByLabelText('Intensity')).toBeNull();
    fireEvent.click(screen.getByText('Film Noir'));
    expect(screen.getByTestId('filter-intensity-value').textContent).toBe('100%');
    const params = () => Object.fromEntries(useProjectStore.getState().getVideoEffects('c').map((e) => [e.type, e.params]));
    expect(params()).toMatchObject({ saturation: { value: 0 }, contrast: { value: 1.4 }, vignette: { amount: 40 } }); // 0.4 of the full vignette, in the engine's percent
    fireEvent.change(screen.getByLabelText('Intensity'), { target: { value: '50' } });
    expect(screen.getByTestId('filter-intensity-value').textContent).toBe('50%');
    const half = params();
    expect(half.saturation!.value).toBeCloseTo(0.5, 9);
    expect(half.contrast!.value).toBeCloseTo(1.2, 9);
    expect(half.brightness!.value).toBeCloseTo(-0.025, 9);
    expect(half.vignette).toMatchObject({ amount: 20, midpoint: 0.45, roundness: 0.5 });
    expect(half.grain).toMatchObject({ size: 1.25, colored: false });
    expect(half.grain!.amount).toBeCloseTo(7.5, 9);
  });
});

describe('multi-camera panel', () => {
  it('creates numbered groups from two or more clips, sets offsets and deletes groups', async () => {
    const { MultiCamPanel, offsetOf } = await import('./MultiCamPanel');
    const { waitFor } = await import('@testing-library/react');
    const store = useProjectStore.getState();
    store.createNewProject('Cams');
    const project = useProjectStore.getState().project;
    // Five cameras, each on a track of its own.
    const names = ['aaaaaa', 'bbbbbb', 'cccccc', 'dddddd', 'eeeeee'];
    const tracks = names.map((n, k) => ({
      id: `track-video${k + 1}`,
      name: `Video ${k + 1}`,
      type: 'video',
      locked: false,
      transitions: [],
      clips: [{ id: `clip-${n}`, mediaId: 'm', trackId: `track-video${k + 1}`, startTime: 0, duration: 2, inPoint: 0, outPoint: 2, effects: [], audioEffects: [], keyframes: [], volume: 1 }],
    }));
    useProjectStore.setState({ project: { ...project, timeline: { ...project.timeline, tracks } } } as never);
    render(<MultiCamPanel />);
    const choose = (...ids: string[]) => ids.forEach((n) => fireEvent.click(screen.getByText(`Clip ${n} (Video ${names.indexOf(n) + 1})`)));
    expect(screen.getByText('Create Group (0 selected)')).toBeTruthy();
    choose('aaaaaa');
    expect((screen.getByText('Create Group (1 selected)') as HTMLButtonElement).disabled).toBe(true);
    choose('bbbbbb');
    await waitFor(() => expect((screen.getByText('Create Group (2 selected)') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByText('Create Group (2 selected)'));
    await screen.findByText('Multi-Cam 1');
    expect(screen.getByText('Angle 1')).toBeTruthy();
    expect(offsetOf('abc')).toBe(0);
    const groups = () => useProjectStore.getState().project.multiCamGroups ?? [];
    fireEvent.change(screen.getAllByLabelText('Offset')[1]!, { target: { value: '1.5' } });
    expect(groups()[0]!.angles[1]!.offset).toBe(1.5);
    // The engine holds what the project holds.
    const engine = await (await import('@/state/engine-store')).useEngineStore.getState().getMultiCamEngine();
    await waitFor(() => expect(engine.getAllGroups()[0]!.angles[1]!.offset).toBe(1.5));
    choose('cccccc', 'dddddd');
    fireEvent.click(screen.getByText('Create Group (2 selected)'));
    await screen.findByText('Multi-Cam 2');
    fireEvent.click(screen.getAllByLabelText('Delete group')[0]!);
    choose('aaaaaa', 'eeeeee');
    fireEvent.click(screen.getByText('Create Group (2 selected)'));
    await waitFor(() => expect(groups().map((g) => g.name)).toEqual(['Multi-Cam 2', 'Multi-Cam 2']));
  });
});
