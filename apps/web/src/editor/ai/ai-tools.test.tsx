// @vitest-environment happy-dom
// The AI tools' panels in the DOM: the text-to-speech panel's provider, limits and keeping of audio;
// the sound library's filters, durations and adding.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useGeneratedAudioStore } from '@/services/ai/generated-audio-store';
import { useSettingsStore, type ElevenLabsVoiceInfo } from '@/services/settings/settings-store';
import { setServiceSettings } from '@/services/settings/service-settings';
import type { SoundItem, SoundLibraryEngine } from '@/engines/sound-library/sound-library-engine';
import { TextToSpeechPanel, initialTtsProvider } from './TextToSpeechPanel';
import { addSoundToTimeline, filterSounds, formatSoundDuration } from './MusicLibrary';
import { matchingVoices } from './TtsBrowsers';

beforeEach(() => {
  vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:speech');
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
  useGeneratedAudioStore.getState().clearAudio();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('text-to-speech panel', () => {
  it('starts on ElevenLabs only with its key and a relay, and falls back to Piper when the key goes', () => {
    expect(initialTtsProvider('elevenlabs', [], true)).toBe('piper');
    expect(initialTtsProvider('elevenlabs', ['elevenlabs'], false)).toBe('piper');
    expect(initialTtsProvider('piper', ['elevenlabs'], true)).toBe('piper');
    expect(initialTtsProvider('elevenlabs', ['elevenlabs'], true)).toBe('elevenlabs');

    act(() => useSettingsStore.getState().setServiceAddress('relayBaseUrl', 'https://relay.example.com'));
    useSettingsStore.setState({ configuredServices: ['elevenlabs'], defaultTtsProvider: 'elevenlabs', favoriteVoices: [] });
    render(<TextToSpeechPanel />);
    expect(screen.getByTestId('tts-provider-elevenlabs').getAttribute('aria-pressed')).toBe('true');
    fireEvent.change(screen.getByTestId('tts-text'), { target: { value: 'Hello' } });
    // No favourite voice yet: nothing to speak with.
    expect((screen.getByTestId('tts-generate') as HTMLButtonElement).disabled).toBe(true);
    act(() => useSettingsStore.getState().removeConfiguredService('elevenlabs'));
    expect(screen.getByTestId('tts-provider-piper').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('tts-provider-elevenlabs').title).toBe('Add ElevenLabs API key in Settings');
    act(() => useSettingsStore.getState().setServiceAddress('relayBaseUrl', ''));
  });

  it('counts characters, turns red past 4500 and stops at 5000', () => {
    render(<TextToSpeechPanel />);
    fireEvent.change(screen.getByTestId('tts-text'), { target: { value: 'x'.repeat(4501) } });
    expect(screen.getByTestId('tts-counter').className).toContain('text-red-400');
    fireEvent.change(screen.getByTestId('tts-text'), { target: { value: 'x'.repeat(5200) } });
    expect(screen.getByTestId('tts-counter').textContent).toBe('5000/5000');
  });

  it('adds MP3 speech to the timeline as an .mp3 file once and clears the card', async () => {
    // The import and its new track and clip go in together (one undo step), never as two.
    const importMediaToNewTrack = vi.fn(async (_file: File) => ({ success: true, actionId: 'media-1' }));
    const importMedia = vi.fn();
    const addClipToNewTrack = vi.fn();
    useProjectStore.setState({ importMediaToNewTrack, importMedia, addClipToNewTrack } as never);
    setServiceSettings({ relayBaseUrl: '' });
    render(<TextToSpeechPanel />);
    act(() => useGeneratedAudioStore.getState().setGeneratedAudio(new Blob([new Uint8Array(2048)], { type: 'audio/mpeg' })));
    expect(screen.getByTestId('tts-audio-card').textContent).toContain('Amy Voice');
    expect(screen.getByTestId('tts-audio-card').textContent).toContain('2.0 KB');
    await act(async () => fireEvent.click(screen.getByTestId('tts-add-to-timeline')));
    expect(importMediaToNewTrack).toHaveBeenCalledTimes(1);
    const file = importMediaToNewTrack.mock.calls[0]![0];
    expect(file.name).toMatch(/^Amy_\d+\.mp3$/);
    expect(file.type).toBe('audio/mpeg');
    expect([importMedia.mock.calls.length, addClipToNewTrack.mock.calls.length]).toEqual([0, 0]);
    expect(screen.queryByTestId('tts-audio-card')).toBeNull();
  });

  it('finds voices by any part of name, category or labels', () => {
    const voices: ElevenLabsVoiceInfo[] = [
      { voice_id: '1', name: 'Rachel', category: 'premade', labels: { accent: 'american', gender: 'female' } },
      { voice_id: '2', name: 'Kai', category: 'cloned', labels: { accent: 'British' } },
    ];
    expect(matchingVoices(voices, 'BRIT').map((v) => v.voice_id)).toEqual(['2']);
    expect(matchingVoices(voices, 'clon').map((v) => v.voice_id)).toEqual(['2']);
    expect(matchingVoices(voices, '  ').length).toBe(2);
  });
});

describe('music and sound effects', () => {
  const sound = (id: string, over: Partial<SoundItem>): SoundItem => ({ id, name: id, category: 'music', subcategory: 'ambient', duration: 8, tags: [], isBuiltin: true, ...over });
  const music = [sound('m1', { mood: ['happy'], tags: ['sunny'] }), sound('m2', { subcategory: 'jazz', mood: ['sad'] })];
  const effects = [sound('s1', { category: 'sfx', subcategory: 'ui', mood: ['happy'] }), sound('s2', { category: 'sfx', subcategory: 'whoosh' })];

  it('filters by genre, category, mood (on both tabs) and tag search', () => {
    const ids = (filter: Partial<Parameters<typeof filterSounds>[2]>) =>
      filterSounds(music, effects, { tab: 'music', genre: 'all', category: 'all', moods: [], search: '', ...filter }).map((s) => s.id);
    expect(ids({ genre: 'jazz' })).toEqual(['m2']);
    expect(ids({ tab: 'sfx', moods: ['happy'] })).toEqual(['s1']);
    expect(ids({ tab: 'sfx', category: 'whoosh' })).toEqual(['s2']);
    expect(ids({ search: 'SUN' })).toEqual(['m1']);
    expect([formatSoundDuration(75), formatSoundDuration(8), formatSoundDuration(60)]).toEqual(['1:15', '8.0s', '1:00']);
  });

  it('adds a sound as a WAV on a new track in one step, and logs when the engine has no audio for it', async () => {
    const importMediaToNewTrack = vi.fn(async (_file: File) => ({ success: true, actionId: 'media-9' }));
    useProjectStore.setState({ importMediaToNewTrack } as never);
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const engine = { getSoundBlob: (id: string) => (id === 'm1' ? new Blob(['RIFF'], { type: 'audio/wav' }) : undefined) } as unknown as SoundLibraryEngine;
    await addSoundToTimeline(engine, sound('m2', { name: 'Missing' }));
    expect(log).toHaveBeenCalledWith('[MusicLibrary] Failed to get sound blob for:', 'm2');
    expect(importMediaToNewTrack).not.toHaveBeenCalled();
    await addSoundToTimeline(engine, sound('m1', { name: 'Chill Loop' }));
    expect(importMediaToNewTrack.mock.calls[0]![0].name).toBe('Chill Loop.wav');
  });
});
