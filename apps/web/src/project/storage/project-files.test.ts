// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PROJECT_FILE_CASES, sampleProject } from '../../../tests/fixtures/project-files';
import { createProjectSerializer } from './project-serializer';
import { createStorageEngine } from './storage-engine';
import { ProjectManager } from './project-manager';
import { MAX_PROJECT_TEXT, TEXT_LIMITS, readProjectValue } from './project-shape';

type PickerWindow = { showOpenFilePicker?: unknown };

describe('project files, through the serializer and the project manager', () => {
  const serializer = createProjectSerializer(createStorageEngine());
  afterEach(() => {
    delete (globalThis as PickerWindow).showOpenFilePicker;
    vi.restoreAllMocks();
  });

  async function openWithManager(fileName: string, text: string) {
    const manager = new ProjectManager();
    const failures: string[] = [];
    manager.on('openFailed', ({ fileName: failed, message }) => failures.push(`${failed}: ${message}`));
    (globalThis as PickerWindow).showOpenFilePicker = async () => [{ getFile: async () => ({ name: fileName, text: async () => text }) }];
    return { project: await manager.openProject(), failures };
  }

  it.each(PROJECT_FILE_CASES)('$name', async ({ fileName, text, error }) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const checked = serializer.importFromJsonWithValidation(text);
    const opened = await openWithManager(fileName, text);
    if (error) {
      expect(checked.project).toBeNull();
      expect(checked.validation.errors.join('\n')).toMatch(error);
      expect(checked.validation.errors.join('\n')).not.toMatch(/^Invalid JSON/);
      expect(opened.project).toBeNull();
      expect(opened.failures).toHaveLength(1);
      expect(opened.failures[0]).toMatch(new RegExp(`^${fileName}: .*${error.source}`));
      return;
    }
    expect(checked.validation).toMatchObject({ valid: true, errors: [] });
    for (const project of [checked.project, opened.project]) {
      expect(project).toMatchObject({ id: 'file-project-1', settings: { width: 1280, height: 720, frameRate: 25 } });
      expect(project!.timeline.tracks.map((t) => t.clips.length)).toEqual([1, 0]);
      expect(project!.mediaLibrary.items).toMatchObject([{ id: 'media-1', isPlaceholder: true }]);
      expect(project!.textClips.map((c) => c.text)).toEqual(['Sunny']);
    }
    expect(opened.failures).toEqual([]);
  });

  it('writes the envelope from the manager, which the serializer and the manager both read back', async () => {
    const written: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
    const blobs = vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      void (blob as Blob).text().then((text) => written.push(text));
      return 'blob:x';
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const project = readProjectValue(sampleProject('Round trip')).project!;
    expect(new ProjectManager().downloadProject(project)).toBe(true);
    await vi.waitFor(() => expect(written).toHaveLength(1));
    expect(blobs).toHaveBeenCalledTimes(1);
    expect(JSON.parse(written[0]!)).toMatchObject({ version: '1.0.0', project: { name: 'Round trip' } });
    expect(serializer.importFromJson(written[0]!).name).toBe('Round trip');
    expect((await openWithManager('Round trip.vxmr', written[0]!)).project?.name).toBe('Round trip');
  });

  it('fills in what an older file leaves out, so the loader finds every list and flag', () => {
    const bare = sampleProject();
    const track = (bare.timeline as { tracks: Record<string, unknown>[] }).tracks[0]!;
    delete track.transitions;
    delete track.locked;
    const clip = (track.clips as Record<string, unknown>[])[0]!;
    for (const field of ['effects', 'audioEffects', 'keyframes', 'transform', 'volume', 'inPoint', 'outPoint']) delete clip[field];
    delete bare.textClips;
    delete (bare.timeline as Record<string, unknown>).markers;
    const read = readProjectValue(bare).project!;
    expect(read.timeline.tracks[0]).toMatchObject({ transitions: [], locked: false });
    expect(read.timeline.tracks[0]!.clips[0]).toMatchObject({ effects: [], audioEffects: [], keyframes: [], volume: 1, inPoint: 0, outPoint: 8 });
    expect(read.timeline.tracks[0]!.clips[0]!.transform.opacity).toBe(1);
    expect(read.textClips).toEqual([]);
    expect(read.timeline.markers).toEqual([]);
  });

  it('keeps the mixer\'s track faders, pan and master, and names one out of its range', () => {
    const mixed = (track: Record<string, unknown>, master?: number) => {
      const project = sampleProject();
      Object.assign((project.timeline as { tracks: Record<string, unknown>[] }).tracks[0]!, track);
      if (master !== undefined) (project.timeline as Record<string, unknown>).masterVolume = master;
      return readProjectValue(project);
    };
    const read = mixed({ volume: 0.5, pan: -1 }, 0.25).project!;
    expect([read.timeline.tracks[0]!.volume, read.timeline.tracks[0]!.pan, read.timeline.masterVolume]).toEqual([0.5, -1, 0.25]);
    expect(mixed({ volume: 5 }).errors).toEqual(['project.timeline.tracks[0].volume must be at most 4']);
    expect(mixed({ pan: '-1' }).errors).toEqual(['project.timeline.tracks[0].pan must be a number']);
    expect(mixed({}, -1).errors).toEqual(['project.timeline.masterVolume must be at least 0']);
  });

  it('keeps a caption\'s word timings and animation style, and names a malformed word', () => {
    const captioned = (fields: Record<string, unknown>, ranges = true) => {
      const project = sampleProject();
      Object.assign((project.textClips as Record<string, unknown>[])[0]!, fields);
      return readProjectValue(project, 'project', { ranges });
    };
    const words = [{ text: 'Sunny', startTime: 0.2, endTime: 0.9 }];
    expect(captioned({ words, animationStyle: 'karaoke' }).project!.textClips[0]).toMatchObject({ words, animationStyle: 'karaoke' });
    for (const [fields, error] of [
      [{ words: 'Sunny' }, 'project.textClips[0].words must be a list'],
      [{ words: ['Sunny'] }, 'project.textClips[0].words[0] must be an object'],
      [{ words: [{ startTime: 0, endTime: 1 }] }, 'project.textClips[0].words[0].text is missing'],
      [{ words: [{ text: 'Sunny', startTime: 0, endTime: '1' }] }, 'project.textClips[0].words[0].endTime must be a number'],
      [{ words: [{ text: 'Sunny', startTime: -1, endTime: 1 }] }, 'project.textClips[0].words[0].startTime must be at least 0'],
      [{ words: [{ text: 'Sunny', startTime: 2, endTime: 1 }] }, 'project.textClips[0].words[0].endTime must not be before its startTime'],
      [{ animationStyle: 3 }, 'project.textClips[0].animationStyle must be text'],
    ] as const) {
      expect(captioned(fields).errors).toEqual([error]);
    }
    // A save of the running editor is checked for its types only.
    expect(captioned({ words: [{ text: 'Sunny', startTime: 2, endTime: 1 }] }, false).errors).toEqual([]);
  });

  it('refuses every text field longer than its kind allows, naming the field', () => {
    type Edit = (p: Record<string, any>) => void; // eslint-disable-line @typescript-eslint/no-explicit-any
    const over = (limit: number) => 'x'.repeat(limit + 1);
    const rows: [string, Edit, string][] = [
      ['the project name', (p) => (p.name = over(1_000)), 'The project name is 1,001 characters; at most 1,000 are allowed'],
      ['a track name', (p) => (p.timeline.tracks[1].name = over(1_000)), 'project.timeline.tracks[1].name is 1,001 characters; at most 1,000 are allowed'],
      ['a media name', (p) => (p.mediaLibrary.items[0].name = over(1_000)), 'project.mediaLibrary.items[0].name is 1,001 characters; at most 1,000 are allowed'],
      ['a title', (p) => (p.textClips[0].text = over(100_000)), 'project.textClips[0].text is 100,001 characters; at most 100,000 are allowed'],
      ['a caption word', (p) => (p.textClips[0].words = [{ text: over(100_000), startTime: 0, endTime: 1 }]), 'project.textClips[0].words[0].text is 100,001 characters'],
      ['a subtitle', (p) => (p.timeline.subtitles = [{ text: over(100_000), startTime: 0, endTime: 1 }]), 'project.timeline.subtitles[0].text is 100,001 characters'],
      ['a media reference', (p) => (p.mediaLibrary.items[0].thumbnailUrl = over(TEXT_LIMITS.reference)), 'project.mediaLibrary.items[0].thumbnailUrl is 10,000,001 characters; at most 10,000,000 are allowed'],
      ['an id', (p) => (p.timeline.tracks[0].clips[0].mediaId = over(1_000)), 'project.timeline.tracks[0].clips[0].mediaId is 1,001 characters'],
      ['a list of ids', (p) => (p.adjustmentLayers = [{ id: 'a', affectedTracks: ['track-v', over(1_000)] }]), 'project.adjustmentLayers[0].affectedTracks[1] is 1,001 characters'],
      ['an effect setting', (p) => (p.timeline.tracks[0].clips[0].effects = [{ id: 'e', type: 'lut', params: { table: over(TEXT_LIMITS.other) } }]), 'project.timeline.tracks[0].clips[0].effects[0].params.table is 10,000,001 characters'],
    ];
    for (const [field, edit, message] of rows) {
      const project = sampleProject();
      edit(project);
      expect(readProjectValue(project).errors, field).toEqual([expect.stringContaining(message)]);
    }
    // A save of the running editor keeps a name or a text a hundred times as long (no typed work is
    // set aside), and refuses one of 100 MB.
    const longSave = sampleProject('n'.repeat(100_000));
    (longSave.textClips as { text: string }[])[0]!.text = 't'.repeat(10_000_000);
    expect(readProjectValue(longSave, 'project', { ranges: false }).errors).toEqual([]);
    longSave.name = 'n'.repeat(100_001);
    expect(readProjectValue(longSave, 'project', { ranges: false }).errors).toEqual(['The project name is 100,001 characters; at most 100,000 are allowed']);
    // At the limit is fine; the envelope's description has the limit of a text.
    const atLimit = sampleProject('n'.repeat(1_000));
    expect(readProjectValue(atLimit).errors).toEqual([]);
    const described = JSON.stringify({ version: '1.0.0', project: sampleProject(), metadata: { exportedAt: 1, description: over(100_000) } });
    expect(serializer.validateProjectJson(described).errors).toEqual(['The description is 100,001 characters; at most 100,000 are allowed']);
  });

  it('refuses a file larger than a project may be without reading its text', async () => {
    const manager = new ProjectManager();
    const failures: string[] = [];
    manager.on('openFailed', ({ message }) => failures.push(message));
    const text = vi.fn(async () => '{}');
    (globalThis as PickerWindow).showOpenFilePicker = async () => [{ getFile: async () => ({ name: 'huge.json', size: 2 ** 30, text }) }];
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await manager.openProject()).toBeNull();
    expect(text).not.toHaveBeenCalled();
    expect(failures.join('\n')).toContain(`The file is 1,073,741,824 bytes; at most ${(MAX_PROJECT_TEXT).toLocaleString('en-US')} are allowed for a project file`);
  });

  it('names each wrong field of a clip, and sums up beyond twenty', () => {
    const project = sampleProject();
    const clips = ((project.timeline as { tracks: { clips: unknown[] }[] }).tracks[0]!.clips = [] as unknown[]);
    for (let i = 0; i < 25; i++) clips.push({ id: `c${i}`, mediaId: 'media-1', startTime: -1, duration: 2 });
    const { errors } = readProjectValue(project);
    expect(errors[0]).toBe('project.timeline.tracks[0].clips[0].startTime must be at least 0');
    expect(errors).toHaveLength(21);
    expect(errors[20]).toBe('…and 5 more problems');
  });
});
