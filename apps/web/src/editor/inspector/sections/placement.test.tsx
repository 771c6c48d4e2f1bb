// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { activePipPreset, framePointToPosition, PIP_PRESETS } from './placement-model';
import { AlignmentSection, BlendModeSection, PictureInPictureSection, Transform3DSection, TransformSection } from './TransformSections';

const frame = { width: 1920, height: 1080 };
const transformOf = (id: string) => useProjectStore.getState().getClip(id)!.transform;

beforeEach(() => {
  const project = makeProject([{ id: 'v', clips: [{ id: 'c1', start: 0, duration: 2, extra: {} }] }]);
  project.timeline.tracks[0]!.clips[0]!.transform = { ...project.timeline.tracks[0]!.clips[0]!.transform, rotation: 12, opacity: 0.8, borderRadius: 6 };
  useProjectStore.getState().loadProject(project);
});
afterEach(cleanup);

describe('picture-in-picture', () => {
  it('"Top Right" places the clip a third of the frame up and right at 0.3 scale, keeps the rest, and is highlighted', () => {
    render(<PictureInPictureSection clipId="c1" />);
    fireEvent.click(screen.getByTitle('Top Right'));
    const t = transformOf('c1');
    // Positions of media clips count pixels from the frame's centre: 0.35 of the frame is 672 by 378 px.
    expect({ x: t.position.x / frame.width, y: t.position.y / frame.height }).toEqual({ x: 0.35, y: -0.35 });
    expect(t).toMatchObject({ scale: { x: 0.3, y: 0.3 }, rotation: 12, opacity: 0.8, borderRadius: 6, anchor: { x: 0.5, y: 0.5 } });
    expect(screen.getByTitle('Top Right').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByText('Reset to Default'));
    expect(transformOf('c1')).toMatchObject({ position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, opacity: 1, borderRadius: 0 });
  });

  it('recognises a preset within 0.05', () => {
    expect(activePipPreset({ position: { x: -0.26 * 1920, y: 0.03 * 1080 }, scale: { x: 0.52, y: 0.98 } }, frame)?.name).toBe('Split Left');
    expect(activePipPreset({ position: { x: 0, y: 0 }, scale: { x: 0.6, y: 0.6 } }, frame)).toBeUndefined();
    expect(PIP_PRESETS).toHaveLength(11);
  });
});

describe('transform and alignment', () => {
  it('clamps a typed position and resets scale by double-click', async () => {
    render(<TransformSection clipId="c1" type="video" />);
    fireEvent.click(screen.getAllByRole('button', { name: '0px' })[0]!);
    const field = await screen.findByRole('spinbutton', { name: 'Position X' });
    fireEvent.change(field, { target: { value: '5000' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(transformOf('c1').position.x).toBe(1920);
    useProjectStore.getState().updateClipTransform('c1', { scale: { y: 2 } });
    fireEvent.doubleClick(await screen.findByRole('button', { name: '200%' }));
    expect(transformOf('c1').scale.y).toBe(1);
    expect(screen.getByRole('button', { name: 'Fit' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('aligns a media clip by its pixel offset and keeps the other axis', () => {
    useProjectStore.getState().updateClipTransform('c1', { position: { x: 100, y: 200 } });
    render(<AlignmentSection clipId="c1" type="video" />);
    fireEvent.click(screen.getByTitle('Align Top'));
    expect(transformOf('c1').position).toEqual({ x: 100, y: -540 });
    fireEvent.click(screen.getByText('Center on Canvas'));
    expect(transformOf('c1').position).toEqual({ x: 0, y: 0 });
  });

  it('writes fractions for text and graphics items', () => {
    expect(framePointToPosition({ x: 0.3, y: 0 }, 'fractions', frame)).toEqual({ x: 0.3, y: 0 });
    expect(framePointToPosition({ x: 1, y: 0.5 }, 'pixels', frame)).toEqual({ x: 960, y: 0 });
  });
});

describe('blending and 3D', () => {
  it('shows Normal at 100 % with no tip, stores multiply and shows the tip', () => {
    render(<BlendModeSection clipId="c1" />);
    expect((screen.getByRole('combobox', { name: 'Blend Mode' }) as HTMLSelectElement).value).toBe('normal');
    expect(screen.queryByText('Tip:')).toBeNull();
    fireEvent.change(screen.getByRole('combobox', { name: 'Blend Mode' }), { target: { value: 'multiply' } });
    expect(useProjectStore.getState().getClip('c1')!.blendMode).toBe('multiply');
    expect(screen.getByText('Darkens by multiplying colors')).toBeTruthy();
    expect(screen.getByText('Tip:')).toBeTruthy();
  });

  it('stores a turn about Y with the other axes at 0 and says so', () => {
    render(<Transform3DSection clipId="c1" />);
    expect(screen.getByText('1000px')).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: '0°' })[1]!);
    const field = screen.getByRole('spinbutton', { name: 'Rotation Y' });
    fireEvent.change(field, { target: { value: '45' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(transformOf('c1').rotate3d).toEqual({ x: 0, y: 45, z: 0 });
    expect(screen.getByText('Tip:')).toBeTruthy();
  });

  it('says "No clip selected" for an unknown id', () => {
    render(<BlendModeSection clipId="nope" />);
    expect(screen.getByText('No clip selected')).toBeTruthy();
  });
});
