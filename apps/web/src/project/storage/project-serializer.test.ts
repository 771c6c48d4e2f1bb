import { beforeEach, describe, expect, it } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { Blob as NodeBlob } from 'node:buffer';
import type { Clip, FullProject, MediaItem, Project, TextClip } from '@/project/types';
import { SCHEMA_VERSION, createProjectSerializer, type ProjectSerializer } from './project-serializer';
import { createStorageEngine } from './storage-engine';

const META = { duration: 4, width: 640, height: 360, frameRate: 30, codec: 'avc', sampleRate: 48000, channels: 2, fileSize: 4 };
const TRANSFORM = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };

function media(id: string, thumbnailUrl: string | null, blob: Blob | null = null): MediaItem {
  return { id, name: `${id}.mp4`, type: 'video', fileHandle: null, blob, metadata: META, thumbnailUrl, waveformData: new Float32Array([0.5]) };
}

function clip(id: string, mediaId: string, trackId = 't1'): Clip {
  return {
    id, mediaId, trackId, startTime: 0, duration: 4, inPoint: 0, outPoint: 4,
    effects: [], audioEffects: [], transform: TRANSFORM, volume: 1, keyframes: [],
  };
}

const TITLE: TextClip = {
  id: 'text-1', trackId: 't2', startTime: 1, duration: 3, text: 'Hello', style: { fontSize: 48 },
  transform: { ...TRANSFORM, position: { x: 0.5, y: 0.5 } }, keyframes: [],
};

function project(items: MediaItem[], clips: Clip[]): Project {
  return {
    id: 'p1', name: 'Demo', createdAt: 1, modifiedAt: 2,
    settings: { width: 1920, height: 1080, frameRate: 30, sampleRate: 48000, channels: 2 },
    mediaLibrary: { items },
    timeline: {
      tracks: [
        { id: 't1', type: 'video', name: 'Video 1', clips, transitions: [], locked: false, hidden: false, muted: false, solo: false },
        { id: 't2', type: 'text', name: 'Text 1', clips: [], transitions: [], locked: false, hidden: false, muted: false, solo: false },
      ],
      subtitles: [], duration: 4, markers: [],
    },
  };
}

function envelope(version: string | undefined, body: unknown): string {
  return JSON.stringify(version === undefined ? { project: body } : { version, project: body });
}

describe('ProjectSerializer', () => {
  let serializer: ProjectSerializer;
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    serializer = createProjectSerializer(createStorageEngine());
  });

  describe('validateProjectJson', () => {
    const complete = project([media('m1', 'data:image/jpeg;base64,AA')], [clip('c1', 'm1')]);

    it.each([
      ['a version mismatch as a warning', envelope('2.0.0', complete), true, [], ['Version mismatch: expected 1.0.0, got 2.0.0']],
      ['a missing version as the one error', envelope(undefined, { ...complete, timeline: { tracks: [{ clips: [clip('c9', 'zz')] }] } }), false, ['Missing version field'], []],
      ['a missing project', JSON.stringify({ version: '1.0.0' }), false, ['Missing project field'], []],
      ['missing name and settings in order', envelope('1.0.0', { ...complete, name: '', settings: undefined }), false, ['Missing project.name', 'Missing project.settings'], []],
      ['a clip naming a missing media item', envelope('1.0.0', project([], [clip('c1', 'm1'), clip('c2', 'text-123'), clip('c3', 'sticker-9')])), false, ['Clip c1 references non-existent mediaId: m1'], []],
      ['assets without blob and thumbnail', envelope('1.0.0', project([media('a', null), media('b', null)], [])), true, [], ['2 asset(s) need replacement']],
    ])('reports %s', (_label, text, valid, errors, warnings) => {
      const result = serializer.validateProjectJson(text);
      expect(result.valid).toBe(valid);
      expect(result.errors).toEqual(errors);
      expect(result.warnings).toEqual(warnings);
    });

    it('lists the missing assets and reports text that is not JSON, and a library without items by its field', () => {
      expect(serializer.validateProjectJson(envelope('1.0.0', project([media('a', null), media('b', null)], []))).missingAssets).toEqual(['a', 'b']);
      const broken = serializer.validateProjectJson('{not json');
      expect(broken.valid).toBe(false);
      expect(broken.errors).toHaveLength(1);
      expect(broken.errors[0]).toMatch(/^Invalid JSON: /);
      const noItems = serializer.validateProjectJson(envelope('1.0.0', { ...complete, mediaLibrary: {} }));
      expect(noItems.valid).toBe(false);
      expect(noItems.errors).toEqual(['project.mediaLibrary.items is missing']);
    });
  });

  describe('export and import', () => {
    it('keeps every media item as a placeholder and every text clip through a round trip', () => {
      const source: FullProject = {
        ...project([media('m1', 'blob:http://x/1', new Blob(['data'])), media('m2', null)], [clip('c1', 'm1')]),
        textClips: [TITLE], shapeClips: [], svgClips: [], stickerClips: [],
      };
      const text = serializer.exportToJsonWithMetadata(source, 'Exported from Demo');
      const parsed = JSON.parse(text);
      expect(Object.keys(parsed)).toEqual(['version', 'project', 'metadata']);
      expect(parsed.version).toBe(SCHEMA_VERSION);
      expect(parsed.metadata.description).toBe('Exported from Demo');
      expect(parsed.project.mediaLibrary.items[0]).toMatchObject({ blob: null, fileHandle: null, waveformData: null });
      expect(source.mediaLibrary.items[0]!.blob).not.toBeNull(); // the caller's project is untouched

      const imported = serializer.importFromJsonWithValidation(text);
      expect(imported.validation.valid).toBe(true);
      const items = imported.project!.mediaLibrary.items;
      expect(items.map((i) => i.id)).toEqual(['m1', 'm2']);
      expect(items.every((i) => i.isPlaceholder === true)).toBe(true);
      expect(items[0]!.originalUrl).toBe('blob:http://x/1');
      expect('originalUrl' in items[1]!).toBe(false);
      expect(imported.project!.textClips).toEqual([TITLE]);
      expect(imported.project!.timeline.tracks[0]!.clips[0]!.id).toBe('c1');
    });

    it('gives empty engine lists for a file of the older form and flags placeholders on the migration path', () => {
      const old = project([media('m1', 'data:image/png;base64,AA')], [clip('c1', 'm1')]);
      for (const version of [SCHEMA_VERSION, '0.9.0']) {
        const imported = serializer.importFromJson(envelope(version, old));
        expect(imported.mediaLibrary.items[0]).toMatchObject({ isPlaceholder: true, originalUrl: 'data:image/png;base64,AA' });
        expect([imported.textClips, imported.shapeClips, imported.svgClips, imported.stickerClips]).toEqual([[], [], [], []]);
      }
    });

    it('refuses an invalid text on the validated path and throws what is wrong on the plain one', () => {
      expect(serializer.importFromJsonWithValidation('nope').project).toBeNull();
      expect(() => serializer.importFromJson('nope')).toThrow(/^Invalid JSON: /);
      expect(() => serializer.importFromJson(JSON.stringify({ version: '1.0.0' }))).toThrow('Missing project field');
    });
  });

  it('saves a project with its blobs and loads it back with them', async () => {
    const blob = new NodeBlob(['abcd'], { type: 'video/mp4' }) as unknown as Blob;
    const source = project([media('m1', null, blob), media('m2', null)], []);
    await serializer.saveProject(source);
    const loaded = await serializer.loadProject('p1');
    expect(loaded!.mediaLibrary.items[0]!.blob?.size).toBe(4);
    expect(loaded!.mediaLibrary.items[1]!.blob).toBeNull();
    expect(loaded!.modifiedAt).toBeGreaterThan(source.modifiedAt);
    expect((await serializer.listProjects()).map((p) => p.id)).toEqual(['p1']);
    await serializer.deleteProject('p1');
    expect(await serializer.loadProject('p1')).toBeNull();
  });
});
