import { beforeEach, describe, expect, it } from 'vitest';
import { makeProject } from '@/project/actions/test-fixtures';
import { projectStore } from './project-store';
import { useUIStore } from './ui-store';
import { timelineViewStore } from './timeline-view-store';
import { titleEngine } from '@/engines/titles/title-engine';
import { nextClipEdge, previousClipEdge } from './editor-shortcuts';
import { provideShortcutsDialog, runCommand, type CommandId } from './commands';
import { subscribeLockedTrackRefusals } from './edit-refusals';

describe('editor commands on the stores', () => {
  let opened = 0;
  provideShortcutsDialog(() => opened++);
  const clip = (id: string) => projectStore.getState().getClip(id);

  beforeEach(() => {
    opened = 0;
    const project = makeProject([
      { id: 'v1', clips: [{ id: 'a', start: 0, duration: 4 }] },
      { id: 'v2', clips: [{ id: 'b', start: 10, duration: 2 }] },
      { id: 'a1', type: 'audio', clips: [{ id: 'c', start: 5, duration: 3 }] },
    ]);
    projectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    useUIStore.getState().clearSelection();
    timelineViewStore.setState({ playheadPosition: 0, playbackState: 'paused', playbackLockedReason: null });
  });

  it('clip-edge jumps skip an edge within a millisecond of the playhead', () => {
    expect(previousClipEdge([10], 10.0005)).toBe(0);
    expect(previousClipEdge([0, 4, 10], 10.002)).toBe(10);
    expect(nextClipEdge([4, 10], 3.9995)).toBe(10);
    expect(nextClipEdge([4], 4)).toBeUndefined();
    timelineViewStore.setState({ playheadPosition: 6 });
    runCommand('playback.nextClip');
    expect(timelineViewStore.getState().playheadPosition).toBe(8);
    runCommand('playback.goToEnd');
    expect(timelineViewStore.getState().playheadPosition).toBe(12);
  });

  it('split needs the playhead strictly inside the one selected clip', async () => {
    useUIStore.getState().select({ id: 'b', type: 'clip', trackId: 'v2' });
    timelineViewStore.setState({ playheadPosition: 10 });
    runCommand('editing.split');
    await Promise.resolve();
    expect(clip('b')?.duration).toBe(2);
    timelineViewStore.setState({ playheadPosition: 11 });
    runCommand('editing.split');
    await expect.poll(() => clip('b')?.duration).toBe(1);
  });

  it('select all takes the media clips of every track; delete removes them and clears the selection', async () => {
    runCommand('selection.selectAll');
    expect(useUIStore.getState().getSelectedClipIds().sort()).toEqual(['a', 'b', 'c']);
    runCommand('editing.delete');
    expect(useUIStore.getState().getSelectedClipIds()).toEqual([]);
    await expect.poll(() => projectStore.getState().project.timeline.tracks.flatMap((t) => t.clips).length).toBe(0);
    // One undo brings every deleted clip back.
    runCommand('editing.undo');
    await expect.poll(() => projectStore.getState().project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)).sort()).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['cut', 'editing.cut', ['a', 'c']],
    ['ripple delete', 'editing.rippleDelete', []],
  ] as [string, CommandId, string[]][])('%s of two selected clips is one undo step', async (_name, action, selection) => {
    const ids = () => projectStore.getState().project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)).sort();
    useUIStore.getState().selectMultiple([
      { id: 'a', type: 'clip', trackId: 'v1' },
      { id: 'c', type: 'clip', trackId: 'a1' },
    ]);
    runCommand(action);
    await expect.poll(ids).toEqual(['b']);
    // Cut leaves the selection to the timeline, which drops clips that are gone.
    expect(useUIStore.getState().getSelectedClipIds()).toEqual(selection);
    runCommand('editing.undo');
    await expect.poll(ids).toEqual(['a', 'b', 'c']);
    expect(projectStore.getState().canUndo()).toBe(false);
  });

  it('delete removes a selected text clip along with the selected media clip, and one undo brings both back', async () => {
    await projectStore.getState().addTrack('text');
    const textTrack = projectStore.getState().project.timeline.tracks.find((t) => t.type === 'text')!;
    const text = projectStore.getState().createTextClip(textTrack.id, 1, 'Title')!;
    useUIStore.getState().selectMultiple([
      { id: text.id, type: 'text-clip', trackId: textTrack.id },
      { id: 'b', type: 'clip', trackId: 'v2' },
    ]);
    runCommand('editing.delete');
    expect(titleEngine.getTextClip(text.id)).toBeUndefined();
    await expect.poll(() => clip('b')).toBeUndefined();
    expect(useUIStore.getState().selectedItems).toEqual([]);
    // One undo brings both back.
    await projectStore.getState().undo();
    expect(titleEngine.getTextClip(text.id)?.text).toBe('Title');
    expect(clip('b')).toBeDefined();
  });

  it('paste lands on the selected unlocked track, never on a locked first track; a paste with every such track locked is told', async () => {
    projectStore.getState().loadProject({
      ...makeProject([
        { id: 'v1', locked: true, clips: [{ id: 'a', start: 0, duration: 4 }] },
        { id: 'v2', clips: [{ id: 'b', start: 10, duration: 2 }] },
        { id: 'v3' },
      ]),
      textClips: [],
      shapeClips: [],
      svgClips: [],
      stickerClips: [],
    });
    const notices: (readonly string[])[] = [];
    const stop = subscribeLockedTrackRefusals((names) => notices.push(names));
    try {
      projectStore.getState().copyClips(['b']);
      useUIStore.getState().select({ id: 'b', type: 'clip', trackId: 'v2' });
      timelineViewStore.setState({ playheadPosition: 20 });
      runCommand('editing.paste');
      const onTrack = (id: string) => projectStore.getState().project.timeline.tracks.find((t) => t.id === id)!.clips.map((c) => c.startTime);
      await expect.poll(() => onTrack('v2')).toEqual([10, 20]);
      expect(onTrack('v1')).toEqual([0]);

      // The selected clip's track gets locked: the paste goes to the free unlocked one.
      await projectStore.getState().lockTrack('v2', true);
      runCommand('editing.paste');
      await expect.poll(() => onTrack('v3')).toEqual([20]);

      await projectStore.getState().lockTrack('v3', true);
      runCommand('editing.paste');
      // A delete of a clip on a locked track in the same burst: one notice names each track once.
      runCommand('editing.delete');
      await expect.poll(() => notices.length).toBe(1);
      expect(notices[0]).toEqual(['Track 2']);
      expect(onTrack('v2')).toEqual([10, 20]);
    } finally {
      stop();
    }
  });

  it('markers are numbered; the shortcuts key opens the dialog; play is refused while locked', () => {
    timelineViewStore.setState({ playheadPosition: 3 });
    runCommand('tools.addMarker');
    runCommand('tools.addMarker');
    expect(projectStore.getState().getMarkers().map((m) => [m.label, m.time, m.color])).toEqual([
      ['Marker 1', 3, '#3b82f6'],
      ['Marker 2', 3, '#3b82f6'],
    ]);
    runCommand('view.showShortcuts');
    expect(opened).toBe(1);
    timelineViewStore.getState().lockPlayback('busy');
    runCommand('playback.playPause');
    expect(timelineViewStore.getState().playbackState).toBe('paused');
  });
});
