// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { disposeEffectsBridge, initializeEffectsBridge } from '@/bridges/effects-bridge';
import { makeProject } from '@/project/actions/test-fixtures';
import { VideoEffectsSection } from './VideoEffectsSection';
import { effectControls, shownValue, writtenParams } from './video-effects-model';

const control = (type: string, label: string) => effectControls(type).find((c) => c.label === label)!;

describe('effect sliders', () => {
  it.each([
    ['contrast', 'Value', 150, { value: 1.5 }],
    ['saturation', 'Value', 0, { value: 0 }],
    ['sharpen', 'Amount', 120, { amount: 120 }],
    ['radial-blur', 'Center X', 30, { centerX: 30 }],
    ['vignette', 'Feather', 45, { feather: 0.45 }],
    ['shadow', 'Opacity', 25, { opacity: 0.25 }],
    ['glow', 'Intensity', 250, { intensity: 2.5 }],
    ['brightness', 'Value', -40, { value: -40 }],
    ['exposure', 'Value', 1.5, { value: 1.5 }],
  ])('%s %s at %d stores %j', (type, label, shown, stored) => {
    expect(writtenParams(control(type, label), shown)).toEqual(stored);
  });

  it.each([
    ['contrast', 'Value', { value: 0 }, 100],
    ['contrast', 'Value', {}, 100],
    ['contrast', 'Value', { value: 0.5 }, 50],
    ['shadow', 'Offset X', { offsetX: 0 }, 5],
    ['grain', 'Size', {}, 1],
  ])('%s %s reads %j as %d', (type, label, params, shown) => {
    expect(shownValue(control(type, label), params)).toBe(shown);
  });

  it('gives hue, tonal, chroma key and unknown types no controls', () => {
    expect(['hue', 'tonal', 'chromaKey', 'levels'].map((type) => effectControls(type).length)).toEqual([0, 0, 0, 0]);
  });
});

describe('video effects section', () => {
  beforeEach(async () => {
    await initializeEffectsBridge(640, 360);
    useProjectStore.getState().loadProject(makeProject([{ id: 'v', clips: [{ id: 'c1', start: 0, duration: 2 }] }]));
  });
  afterEach(() => {
    cleanup();
    disposeEffectsBridge();
  });

  it('adds Film Grain as a "Grain" card with its defaults, tunes, switches off and removes it', async () => {
    render(<VideoEffectsSection clipId="c1" />);
    expect(screen.getByText('No effects applied')).toBeTruthy();
    const added = useProjectStore.getState().addVideoEffect('c1', 'grain')!;
    const card = await screen.findByTestId('effect-grain');
    expect(within(card).getByText('Grain')).toBeTruthy();
    expect(added.params).toMatchObject({ amount: 0, size: 1 });
    expect(within(card).getByText('1.0')).toBeTruthy();

    fireEvent.click(within(card).getByText('0'));
    const amount = within(card).getByRole('spinbutton', { name: 'Amount' });
    fireEvent.change(amount, { target: { value: '140' } });
    fireEvent.keyDown(amount, { key: 'Enter' });
    expect(useProjectStore.getState().getClip('c1')!.effects[0]!.params.amount).toBe(100);

    fireEvent.click(within(card).getByTitle('Disable effect'));
    expect(useProjectStore.getState().getClip('c1')!.effects[0]!.enabled).toBe(false);
    expect(within(screen.getByTestId('effect-grain')).getByTitle('Enable effect')).toBeTruthy();

    fireEvent.click(within(screen.getByTestId('effect-grain')).getByTitle('Remove effect'));
    expect(useProjectStore.getState().getClip('c1')!.effects).toEqual([]);
    expect(screen.getByText('No effects applied')).toBeTruthy();
  });
});
