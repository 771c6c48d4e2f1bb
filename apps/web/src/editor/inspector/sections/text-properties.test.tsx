// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { titleEngine } from '@/engines/titles/title-engine';
import { TextPropertiesSection } from './TextPropertiesSection';

let id = '';
const clip = () => useProjectStore.getState().getTextClip(id)!;

beforeEach(() => {
  titleEngine.loadTextClips([]);
  useProjectStore.getState().loadProject(makeProject([{ id: 't', type: 'text' }]));
  id = useProjectStore.getState().createTextClip('t', 0, 'New Title')!.id;
  useProjectStore.getState().updateTextTransform(id, { position: { x: 0.2, y: 0.7 } });
});
afterEach(cleanup);

describe('text properties section', () => {
  it('stores typed sizes as they are, an empty field as 0, and the stroke', () => {
    render(<TextPropertiesSection clipId={id} />);
    const size = screen.getByRole('spinbutton', { name: 'Size' });
    fireEvent.change(size, { target: { value: '' } });
    expect(clip().style.fontSize).toBe(0);
    fireEvent.change(size, { target: { value: '900' } });
    expect(clip().style.fontSize).toBe(900);
    // The clip holds no stroke colour: the black shown is stored with the width, so the stroke is drawn.
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Width' }), { target: { value: '6' } });
    expect(clip().style).toMatchObject({ strokeWidth: 6, strokeColor: '#000000' });
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Blur' }), { target: { value: '4' } });
    expect(clip().style).toMatchObject({ shadowBlur: 4, shadowColor: '#000000' });
    fireEvent.change(screen.getByRole('combobox', { name: 'Font' }), { target: { value: 'Georgia' } });
    expect(clip().style.fontFamily).toBe('Georgia');
  });

  it('centres one axis and keeps the other', () => {
    render(<TextPropertiesSection clipId={id} />);
    fireEvent.click(screen.getByText('Center Horizontally'));
    expect(clip().transform.position).toEqual({ x: 0.5, y: 0.7 });
  });

  it('switches 3D text on with its defaults and a visible tilt, and back to the defaults after off and on', () => {
    render(<TextPropertiesSection clipId={id} />);
    fireEvent.click(screen.getByRole('button', { name: 'Off' }));
    expect(clip().text3d).toMatchObject({ enabled: true, depth: 12, bevelThickness: 1.5, bevelSize: 0.8, bevelSegments: 3 });
    expect(clip().transform.rotate3d).toEqual({ x: -10, y: 18, z: 0 });
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Depth' }), { target: { value: '40' } });
    fireEvent.click(screen.getByText('basic'));
    expect(screen.queryByRole('spinbutton', { name: 'Metalness' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'On' }));
    useProjectStore.getState().updateClipRotate3D(id, { x: 5, y: 0, z: 0 });
    fireEvent.click(screen.getByRole('button', { name: 'Off' }));
    expect(clip().text3d).toMatchObject({ enabled: true, depth: 12, material: 'physical' });
    expect(clip().transform.rotate3d).toEqual({ x: 5, y: 0, z: 0 });
  }, 30_000);

  it('says when the id is no text clip', () => {
    render(<TextPropertiesSection clipId="nope" />);
    expect(screen.getByText('No text clip selected')).toBeTruthy();
  });
});
