// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { useUIStore } from '@/state/ui-store';
import { useEngineStore } from '@/state/engine-store';
import { useNotificationStore } from '@/ui';
import { disposeEffectsBridge, initializeEffectsBridge } from '@/bridges/effects-bridge';
import { setAudioEffectStore } from '@/bridges/audio-effects-bridge';
import { makeProject } from '@/project/actions/test-fixtures';
import { autoColor, chromaKeyView, dialogueCleanup, getInspectorChromaKeyEngine, inspectorChromaKey, removeBackground, runClipEffectApplication } from './quick-actions';
import { InspectorChromaKeySection, QuickActionsBox } from './sections/QuickActionSections';
import { GreenScreenSection, syncChromaKeyEffect } from './sections/GreenScreenSection';
import { createDefaultChromaKeySettings } from '@/engines/effects/chroma-key-engine';
import { FakeAudioContext } from '../../../tests/fake-audio-context';

const store = () => useProjectStore.getState();
const clip = () => store().getClip('c')!;

beforeEach(async () => {
  vi.stubGlobal('AudioContext', FakeAudioContext);
  setAudioEffectStore(() => useProjectStore.getState());
  await initializeEffectsBridge(640, 360);
  store().loadProject(makeProject([{ id: 'v', type: 'video', clips: [{ id: 'c', start: 0, duration: 4 }] }]));
  getInspectorChromaKeyEngine().clearAllSettings();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  disposeEffectsBridge();
});

describe('quick actions', () => {
  it('lock playback with the label while they run and always release it, also after a failure', async () => {
    let during: unknown[] = [];
    useTimelineViewStore.setState({ playbackState: 'playing' });
    await runClipEffectApplication('c', 'Working', () => {
      during = [useTimelineViewStore.getState().playbackState, useTimelineViewStore.getState().playbackLockedReason, useUIStore.getState().effectApplicationClipId, useUIStore.getState().effectApplicationLabel];
    });
    expect(during).toEqual(['paused', 'Working', 'c', 'Working']);
    await expect(runClipEffectApplication('c', 'Failing', () => Promise.reject(new Error('boom')))).rejects.toThrow('boom');
    expect(useTimelineViewStore.getState().playbackLockedReason).toBeNull();
    expect(useUIStore.getState().effectApplicationClipId).toBeNull();
  });

  it('"Remove Background" keys green at 35 % with the inspector\'s own key, drawn by an effect the green screen section leaves alone', async () => {
    await removeBackground('c');
    expect(chromaKeyView(getInspectorChromaKeyEngine().getSettings('c'))).toEqual({ chromaKeyEnabled: true, keyColor: '#00ff00', tolerance: 35 });
    expect(clip().effects).toMatchObject([{ type: 'chromaKey', enabled: true, params: { keyColor: { r: 0, g: 1, b: 0 }, tolerance: 0.35 } }]);
    const keyEngine = await useEngineStore.getState().getChromaKeyEngine();
    expect(keyEngine.getSettings('c')).toBeUndefined();
    // The green screen section's own key is a second effect; the inspector's stays as it was.
    syncChromaKeyEffect('c', { ...createDefaultChromaKeySettings(), enabled: true, tolerance: 0.1 });
    expect(clip().effects.map((e) => [e.type, e.params.tolerance])).toEqual([['chromaKey', 0.35], ['chromaKey', 0.1]]);
  });

  it('"Auto-Color" twice adds six effects; the first of each type holds its value', async () => {
    await autoColor('c');
    await autoColor('c');
    const effects = clip().effects;
    expect(effects.map((e) => e.type)).toEqual(['saturation', 'contrast', 'brightness', 'saturation', 'contrast', 'brightness']);
    expect(effects.slice(0, 3).map((e) => e.params.value)).toEqual([1.15, 1.1, 5]);
    expect(effects.slice(3).map((e) => e.params.value)).not.toEqual([1.15, 1.1, 5]);
  });

  it('"Quick Dialogue Cleanup" re-enables an existing noise reduction with the speech values instead of adding one', async () => {
    store().addAudioEffect('c', { id: 'nr', type: 'noiseReduction', params: { threshold: -20, reduction: 0.2 }, enabled: false });
    expect(await dialogueCleanup('c')).toBe(true);
    const effects = store().getAudioEffects('c');
    expect(effects).toHaveLength(1);
    expect(effects[0]).toMatchObject({ id: 'nr', enabled: true, params: { threshold: -36, reduction: 0.64, attack: 9, release: 130, focus: 'speech' } });
    expect(useNotificationStore.getState().notifications.at(-1)).toMatchObject({ title: 'Noise cleanup applied' });
  });

  it('the buttons are disabled while an action runs on the selected clip and the dialogue cleanup reports success', async () => {
    render(<QuickActionsBox clipId="c" type="video" />);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Remove Background', 'Quick Dialogue Cleanup', 'Auto-Color']);
    useUIStore.getState().startEffectApplication('c', 'Applying auto color');
    await waitFor(() => expect(screen.getByText('Applying...')).toBeTruthy());
    expect(screen.getAllByRole('button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    useUIStore.getState().finishEffectApplication();
    await waitFor(() => expect((screen.getByText('Auto-Color') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByText('Quick Dialogue Cleanup'));
    await waitFor(() => expect(screen.getByText('✓ Noise Reduced')).toBeTruthy());
    expect(store().getAudioEffects('c').map((e) => e.type)).toEqual(['noiseReduction']);
  });
});

describe('the inspector\'s chroma key section', () => {
  it('switches on, takes a key colour and a tolerance of 0 %, and draws through its effect', () => {
    render(<InspectorChromaKeySection clipId="c" />);
    expect(screen.queryByLabelText('Key Color')).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Enable' }));
    fireEvent.change(screen.getByLabelText('Key Color'), { target: { value: '#0000ff' } });
    inspectorChromaKey.tolerance('c', 0);
    expect(chromaKeyView(getInspectorChromaKeyEngine().getSettings('c'))).toEqual({ chromaKeyEnabled: true, keyColor: '#0000ff', tolerance: 0 });
    expect(clip().effects).toMatchObject([{ type: 'chromaKey', enabled: true, params: { keyColor: { r: 0, g: 0, b: 1 }, tolerance: 0 } }]);
    fireEvent.click(screen.getByRole('switch', { name: 'Enable' }));
    expect(clip().effects[0]!.enabled).toBe(false);
  });

  it('shows the defaults for a clip without settings', () => {
    expect(chromaKeyView(undefined)).toEqual({ chromaKeyEnabled: false, keyColor: '#00ff00', tolerance: 30 });
  });
});

describe('both chroma keys after a reload', () => {
  /** The saved project loaded again into a fresh page: the engines hold nothing for the clip. */
  async function reload() {
    const saved = JSON.parse(JSON.stringify(store().getFullProject()));
    getInspectorChromaKeyEngine().clearAllSettings();
    (await useEngineStore.getState().getChromaKeyEngine()).clearAllSettings();
    store().loadProject(saved);
  }
  const keys = () => clip().effects.filter((e) => e.type === 'chromaKey');

  it.each([
    ['the inspector\'s key alone', false],
    ['the inspector\'s key beside a green screen key', true],
  ])('%s: the switch reads on with #00ff00 at 35 per cent, and off then on keeps one effect of its own', async (_name, withSection) => {
    await removeBackground('c');
    if (withSection) syncChromaKeyEffect('c', { ...createDefaultChromaKeySettings(), enabled: true, keyColor: { r: 0, g: 0, b: 1 }, tolerance: 0.45 });
    await reload();
    render(<InspectorChromaKeySection clipId="c" />);
    const enable = screen.getByRole('switch', { name: 'Enable' });
    expect(enable.getAttribute('aria-checked')).toBe('true');
    expect((screen.getByLabelText('Key Color') as HTMLInputElement).value).toBe('#00ff00');
    expect(screen.getByText('35%')).toBeTruthy();
    fireEvent.click(enable);
    expect(screen.getByRole('switch', { name: 'Enable' }).getAttribute('aria-checked')).toBe('false');
    expect(keys().map((e) => [e.enabled, e.params.tolerance])).toEqual(withSection ? [[false, 0.35], [true, 0.45]] : [[false, 0.35]]);
    fireEvent.click(screen.getByRole('switch', { name: 'Enable' }));
    expect(keys().map((e) => [e.enabled, e.params.tolerance])).toEqual(withSection ? [[true, 0.35], [true, 0.45]] : [[true, 0.35]]);
  });

  it('the green screen section shows its saved key (Blue, 45 %) and keeps it through off and on, beside the inspector\'s key', async () => {
    await removeBackground('c');
    syncChromaKeyEffect('c', { ...createDefaultChromaKeySettings(), enabled: true, keyColor: { r: 0, g: 0, b: 1 }, tolerance: 0.45 });
    await reload();
    render(<GreenScreenSection clipId="c" />);
    await waitFor(() => expect(screen.getByTestId('green-screen-section').dataset.ready).toBe('true'));
    expect(screen.getByRole('button', { name: /Blue/ }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('45%')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Disable chroma key'));
    expect(screen.getByText('Enable to remove background color')).toBeTruthy();
    fireEvent.click(screen.getByText('Enable Green Screen'));
    expect(screen.getByRole('button', { name: /Blue/ }).getAttribute('aria-pressed')).toBe('true');
    expect(keys().map((e) => [e.enabled, e.params.keyColor, e.params.tolerance])).toEqual([
      [true, { r: 0, g: 1, b: 0 }, 0.35],
      [true, { r: 0, g: 0, b: 1 }, 0.45],
    ]);
  });
});
