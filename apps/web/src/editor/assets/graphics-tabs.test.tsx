// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { useProjectStore } from '@/state/project-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { titleEngine } from '@/engines/titles/title-engine';
import { graphicsEngine } from '@/engines/graphics/graphics-engine';
import { BACKGROUND_PRESETS, backgroundFileName, backgroundsIn, type BackgroundContext } from './background-presets';
import { emojiRecord, importBackground } from './graphics-items';
import { GraphicsTab, type BackgroundFilter } from './GraphicsTab';
import { TextTab } from './TextTab';

const store = () => useProjectStore.getState();
/** Waits on the condition itself, however busy the machine: the clicks import modules and read files. */
const trackTypes = () => store().project.timeline.tracks.map((t) => t.type);

function Graphics() {
  const [filter, setFilter] = useState<BackgroundFilter>('all');
  const [generatingId, setGeneratingId] = useState<string | null>(null);
  return <GraphicsTab state={{ filter, setFilter, generatingId, setGeneratingId }} />;
}

beforeEach(() => {
  titleEngine.loadTextClips([]);
  graphicsEngine.clearCache();
  store().loadProject(makeProject([{ id: 'v', type: 'video', clips: [{ id: 'c', start: 0, duration: 4 }] }]));
  // New items land at the playhead.
  useTimelineViewStore.getState().setPlayheadPosition(1.98);
});
afterEach(cleanup);

describe('text tab', () => {
  it('"Add Title" twice gives two text tracks, newest on top, each a 5 s "New Title" at the playhead', async () => {
    render(<TextTab />);
    fireEvent.click(screen.getByTestId('add-title'));
    await waitFor(() => expect(titleEngine.getAllTextClips()).toHaveLength(1));
    fireEvent.click(screen.getByTestId('add-title'));
    await waitFor(() => expect(titleEngine.getAllTextClips()).toHaveLength(2));
    expect(trackTypes()).toEqual(['text', 'text', 'video']);
    const [first, second] = titleEngine.getAllTextClips();
    expect([first, second].map((c) => ({ text: c!.text, start: c!.startTime, duration: c!.duration }))).toEqual([
      { text: 'New Title', start: 1.98, duration: 5 },
      { text: 'New Title', start: 1.98, duration: 5 },
    ]);
    expect(store().project.timeline.tracks[0]!.id).toBe(second!.trackId);
  });

  it.each([
    ['Heading', 'Heading', { fontSize: 72, fontWeight: 700, textAlign: 'center', verticalAlign: 'middle' }],
    ['Lower Third', 'Name Here', { fontSize: 32, fontWeight: 600, textAlign: 'left', verticalAlign: 'bottom', backgroundColor: 'rgba(0, 0, 0, 0.7)' }],
    ['Caption', 'Caption text here', { fontSize: 24, verticalAlign: 'bottom', shadowColor: 'rgba(0, 0, 0, 0.8)', shadowBlur: 4, shadowOffsetX: 1, shadowOffsetY: 1 }],
  ])('the "%s" preset adds %j styled over the defaults', async (name, text, style) => {
    render(<TextTab />);
    fireEvent.click(screen.getByText(name));
    await waitFor(() => expect(titleEngine.getAllTextClips()).toHaveLength(1));
    const clip = titleEngine.getAllTextClips()[0]!;
    expect(clip).toMatchObject({ text, duration: 5, startTime: 1.98 });
    expect(clip.style).toMatchObject({ ...style, fontFamily: expect.any(String) });
  });
});

describe('graphics tab', () => {
  it('adds shapes, 3D objects seen at an angle, an SVG and an emoji sticker, each on its own graphics track on top', async () => {
    render(<Graphics />);
    fireEvent.click(screen.getByText('Star'));
    await waitFor(() => expect(graphicsEngine.getAllShapeClips()).toHaveLength(1));
    fireEvent.click(screen.getByText('Torus'));
    await waitFor(() => expect(graphicsEngine.getAllShapeClips()).toHaveLength(2));
    const [star, torus] = graphicsEngine.getAllShapeClips();
    expect(star).toMatchObject({ shapeType: 'star', startTime: 1.98, duration: 5 });
    expect(torus).toMatchObject({ shapeType: 'mesh-torus' });
    expect(torus!.transform.rotate3d).toEqual({ x: -18, y: 28, z: 0 });

    const svg = new File(['<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>'], 'box.svg');
    fireEvent.change(screen.getByTestId('svg-file-input'), { target: { files: [svg] } });
    await waitFor(() => expect(graphicsEngine.getAllSVGClips()).toHaveLength(1));
    expect(graphicsEngine.getAllSVGClips()[0]).toMatchObject({ startTime: 1.98, duration: 5 });

    fireEvent.click(screen.getByText('🔥'));
    await waitFor(() => expect(graphicsEngine.getAllStickerClips()).toHaveLength(1));
    expect(graphicsEngine.getAllStickerClips()[0]).toMatchObject({ type: 'emoji', name: '🔥', category: 'emojis', startTime: 1.98, duration: 5 });
    expect(trackTypes()).toEqual(['graphics', 'graphics', 'graphics', 'graphics', 'video']);
    expect(store().project.timeline.tracks[0]!.id).toBe(graphicsEngine.getAllStickerClips()[0]!.trackId);
    expect(emojiRecord(4)).toEqual({ id: 'emoji-4', emoji: '🔥', name: '🔥', category: 'emojis' });
  });

  it('an SVG the graphics engine refuses adds no clip and leaves its new track empty', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<Graphics />);
    fireEvent.change(screen.getByTestId('svg-file-input'), { target: { files: [new File(['<p>not a picture</p>'], 'bad.svg')] } });
    await waitFor(() => expect(trackTypes()).toEqual(['graphics', 'video']));
    expect(graphicsEngine.getAllSVGClips()).toHaveLength(0);
    expect(errors.mock.calls.some(([first]) => first === 'Failed to import SVG:')).toBe(true);
    errors.mockRestore();
  });

  it('filters the backgrounds by category', () => {
    render(<Graphics />);
    fireEvent.click(screen.getByText('Pattern'));
    expect(screen.getAllByTestId(/^background-/).map((el) => el.getAttribute('title'))).toEqual(['Grid Dark', 'Grid Light', 'Dots Dark', 'Dots Light', 'Film Grain']);
    expect(backgroundsIn('mesh').map((p) => p.name)).toEqual(['Aurora', 'Nebula', 'Candy', 'Beach', 'Ocean Waves', 'Sunset Waves', 'Borealis']);
    expect(BACKGROUND_PRESETS.map((p) => p.category).filter((c) => c === 'solid')).toHaveLength(8);
    expect(backgroundsIn('gradient')).toHaveLength(10);
    expect(BACKGROUND_PRESETS).toHaveLength(30);
  });

  it('imports a background drawn at the project size as "<name>_<w>x<h>.png" on a new image track', async () => {
    await store().updateSettings({ width: 1080, height: 1920 });
    const sizes: number[][] = [];
    const imported: File[] = [];
    // The import and its new track and clip go in together (one undo step), never as two.
    const importMedia = vi.fn();
    useProjectStore.setState({ importMediaToNewTrack: async (file: File) => (imported.push(file), { success: true, actionId: 'bg' }), importMedia });
    const sunset = BACKGROUND_PRESETS.find((p) => p.name === 'Sunset')!;
    const id = await importBackground(sunset, async (_preset, w = 0, h = 0) => (sizes.push([w, h]), new Blob(['png'])));
    expect(id).toBe('bg');
    expect(sizes).toEqual([[1080, 1920]]);
    expect(imported.map((f) => [f.name, f.type])).toEqual([['Sunset_1080x1920.png', 'image/png']]);
    expect(backgroundFileName(sunset, 1920, 1080)).toBe('Sunset_1920x1080.png');

    // A failed drawing is logged and adds nothing; a refused import adds nothing.
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await importBackground(sunset, async () => Promise.reject(new Error('Failed to generate background blob')))).toBeUndefined();
    expect(errors).toHaveBeenCalledWith('Failed to generate background:', expect.any(Error));
    errors.mockRestore();
    useProjectStore.setState({ importMediaToNewTrack: async () => ({ success: false }) });
    expect(await importBackground(sunset, async () => new Blob(['png']))).toBeUndefined();
    expect(importMedia).not.toHaveBeenCalled();
  });
});

/** A context that records the gradients and the rectangles filled. */
function recordingContext(w: number, h: number) {
  const gradients: { kind: string; args: number[]; stops: [number, string][] }[] = [];
  const gradient = (kind: string) => (...args: number[]) => {
    const entry = { kind, args, stops: [] as [number, string][] };
    gradients.push(entry);
    return { addColorStop: (offset: number, colour: string) => entry.stops.push([offset, colour]) } as unknown as CanvasGradient;
  };
  const pixels = new Uint8ClampedArray(w * h * 4);
  const ctx = {
    fillStyle: '', strokeStyle: '', lineWidth: 1, globalAlpha: 1,
    fillRect: () => pixels.fill(26), beginPath() {}, moveTo() {}, lineTo() {}, closePath() {}, arc() {}, fill() {}, stroke() {},
    createLinearGradient: gradient('linear'), createRadialGradient: gradient('radial'),
    getImageData: () => ({ data: pixels.slice() }), putImageData: (image: { data: Uint8ClampedArray }) => pixels.set(image.data),
  };
  return { ctx: ctx as unknown as BackgroundContext, gradients, pixels };
}

describe('background generators', () => {
  it.each([
    ['gradient-sunset', [[-224, -398, 1304, 2318]], [[0, '#f97316'], [0.5, '#ec4899'], [1, '#8b5cf6']]],
    ['gradient-ocean', [[540, -960, 540, 2880]], [[0, '#0ea5e9'], [0.5, '#06b6d4'], [1, '#14b8a6']]],
  ])('%s runs its gradient along its angle, half a canvas past the edges', (id, lines, expectedStops) => {
    const { ctx, gradients } = recordingContext(1080, 1920);
    BACKGROUND_PRESETS.find((p) => p.id === id)!.generate(ctx, 1080, 1920);
    expect(gradients.map((g) => g.args.map((v) => Math.round(v)))).toEqual(lines);
    expect(gradients[0]!.stops).toEqual(expectedStops);
  });

  it('draws the four mesh spots in order and a fresh grain each time', () => {
    const { ctx, gradients } = recordingContext(100, 50);
    BACKGROUND_PRESETS.find((p) => p.id === 'mesh-aurora')!.generate(ctx, 100, 50);
    expect(gradients.map((g) => [g.args.slice(0, 2), Math.round(g.args[5]!), g.stops[0]![1]])).toEqual([
      [[20, 15], 60, '#06b6d4'],
      [[80, 10], 50, '#8b5cf6'],
      [[50, 40], 55, '#ec4899'],
      [[10, 45], 40, '#f97316'],
    ]);
    const grain = BACKGROUND_PRESETS.find((p) => p.id === 'pattern-noise-dark')!;
    const a = recordingContext(64, 64);
    const b = recordingContext(64, 64);
    grain.generate(a.ctx, 64, 64);
    grain.generate(b.ctx, 64, 64);
    expect(a.pixels).not.toEqual(b.pixels);
    expect(a.pixels[3]).toBe(26);
  });
});
