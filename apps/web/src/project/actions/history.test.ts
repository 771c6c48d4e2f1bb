import { describe, expect, it, vi } from 'vitest';
import type { Action } from '../types';
import { ActionHistory } from './history';

let seq = 0;
function act(type: string, params: Record<string, unknown> = {}): Action {
  seq += 1;
  return { id: `a${seq}`, type, params, timestamp: 0 };
}
const inv = (a: Action): Action => ({ ...a, id: `inverse-${a.id}` });

function clocked(max?: number) {
  let now = 1_000_000;
  const history = new ActionHistory(max, { now: () => now });
  return {
    history,
    at(ms: number) {
      now += ms;
    },
  };
}

describe('ActionHistory grouping', () => {
  it.each<[string, number, number]>([
    ['50 ms apart merge into one step', 50, 1],
    ['150 ms apart stay two steps', 150, 2],
  ])('two moves of one clip %s', (_name, gap, steps) => {
    const { history, at } = clocked();
    history.push(act('clip/move', { clipId: 'c1' }), null);
    at(gap);
    history.push(act('clip/move', { clipId: 'c1' }), null);
    let count = 0;
    while (history.canUndo()) {
      history.undoGroup();
      count++;
    }
    expect(count).toBe(steps);
  });

  it('keeps an edit made right after an undo a step of its own, however soon it comes', () => {
    const { history, at } = clocked();
    const kept = act('transform/update', { clipId: 'c1' });
    history.push(kept, inv(kept));
    at(500);
    history.push(act('transform/update', { clipId: 'c1' }), null);
    at(10);
    history.undoGroup();
    at(10);
    const next = act('transform/update', { clipId: 'c1' });
    history.push(next, inv(next));
    expect(history.undoGroup().map((a) => a.id)).toEqual([`inverse-${next.id}`]);
    expect(history.getUndoStackSize()).toBe(1);
  });

  it('merges like edits by target and type only', () => {
    const { history, at } = clocked();
    history.push(act('clip/move', { clipId: 'c1' }));
    at(10);
    history.push(act('clip/move', { clipId: 'c2' }));
    at(10);
    history.push(act('project/updateSettings', { frameRate: 24 }));
    at(10);
    history.push(act('project/updateSettings', { frameRate: 25 }));
    expect(history.getHistoryEntries().every((e) => e.groupId === undefined)).toBe(true);

    for (let i = 0; i < 10; i++) {
      at(80);
      history.push(act('transform/update', { clipId: 'c1' }), inv(act('transform/update', { clipId: 'c1' })));
    }
    expect(history.undoGroup()).toHaveLength(10);
    expect(history.getUndoStackSize()).toBe(4);
  });

  it('undoes an explicit group together and redoes it in execution order', () => {
    const { history, at } = clocked();
    history.beginGroup('Move clips');
    const first = act('track/add', { trackType: 'video' });
    const second = act('clip/add', { trackId: 't' });
    history.push(first, inv(first));
    at(5000);
    history.push(second, inv(second));
    history.endGroup();
    expect(history.undoGroup().map((a) => a.id)).toEqual([`inverse-${second.id}`, `inverse-${first.id}`]);
    expect(history.redoGroup().map((a) => a.id)).toEqual([first.id, second.id]);
  });

  it('keeps two groups opened within one millisecond as two undo steps', () => {
    const { history } = clocked();
    for (const name of ['first', 'second']) {
      history.beginGroup(name);
      history.push(act('track/add'), inv(act('track/remove')));
      history.endGroup();
    }
    history.push(act('clip/move', { clipId: 'c1' }), null);
    history.push(act('clip/move', { clipId: 'c1' }), null);
    history.push(act('clip/move', { clipId: 'c2' }), null);
    history.push(act('clip/move', { clipId: 'c2' }), null);
    const steps: number[] = [];
    while (history.canUndo()) steps.push(history.undoGroupEntries().length);
    expect(steps).toEqual([2, 2, 1, 1]);
  });

  it('moves an entry without inverse to the redo stack', () => {
    const { history } = clocked();
    history.push(act('clip/trimToPlayhead', { clipId: 'c1' }), null);
    expect(history.undoGroup()).toEqual([]);
    expect(history.getRedoStackSize()).toBe(1);
  });
});

describe('ActionHistory snapshots and limits', () => {
  it('drops the oldest entry at the 1,001st push and shifts the snapshots', () => {
    const { history, at } = clocked();
    history.createSnapshot('empty');
    const first = act('track/add', { trackType: 'video' });
    history.push(first);
    history.createSnapshot('one');
    for (let i = 1; i < 1000; i++) {
      at(200);
      history.push(act('track/add', { trackType: 'video' }));
    }
    expect(history.getSnapshots().map((s) => [s.name, s.stackIndex])).toEqual([['empty', 0], ['one', 1]]);
    at(200);
    history.push(act('track/add', { trackType: 'video' }));
    expect(history.getUndoStackSize()).toBe(1000);
    expect(history.getHistory()[0]!.id).not.toBe(first.id);
    expect(history.getSnapshots().map((s) => [s.name, s.stackIndex])).toEqual([['one', 0]]);
  });

  it('forgets a snapshot when a push overwrites the undone entries it marked', () => {
    const { history, at } = clocked();
    for (let i = 0; i < 3; i++) {
      at(200);
      history.push(act('track/add'));
    }
    history.createSnapshot('three');
    history.undoGroup();
    history.undoGroup();
    at(200);
    history.push(act('track/add'));
    expect(history.getRedoStackSize()).toBe(0);
    expect(history.getSnapshots()).toEqual([]);
  });

  it('deleteSnapshot of an unknown id answers false without notifying', () => {
    const { history } = clocked();
    const listener = vi.fn();
    history.subscribe(listener);
    expect(history.deleteSnapshot('snapshot-0')).toBe(false);
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('ActionHistory display rows', () => {
  it('shows A, (B, C), D as A, C, D with only D current', () => {
    const { history, at } = clocked();
    const a = act('track/add');
    const b = act('clip/add');
    const c = act('clip/add');
    const d = act('track/add');
    history.push(a);
    history.beginGroup('group');
    at(200);
    history.push(b);
    at(200);
    history.push(c);
    history.endGroup();
    at(200);
    history.push(d);
    const rows = history.getDisplayHistory();
    expect(rows.map((r) => r.entry.action.id)).toEqual([a.id, c.id, d.id]);
    expect(rows.map((r) => r.isCurrent)).toEqual([false, false, true]);
  });
});

describe('ActionHistory control steps', () => {
  it('joins every entry made while a step is open, and starts anew after seal, undo, a group or another step', () => {
    const { history, at } = clocked();
    history.push(act('clip/setFields', { clipId: 'c' }));
    history.openStep();
    at(500);
    history.push(act('effect/add', { clipId: 'c' }));
    at(500);
    history.push(act('track/setVolume', { trackId: 't' }));
    expect(history.getDisplayHistory()).toHaveLength(2);
    // A group (a drag begun elsewhere while the step is open) is a step of its own, and so is what follows it.
    history.beginGroup('Move clip');
    history.push(act('clip/move', { clipId: 'c' }));
    history.push(act('clip/move', { clipId: 'c' }));
    history.endGroup();
    at(500);
    history.push(act('clip/setFields', { clipId: 'c' }));
    expect(history.getDisplayHistory()).toHaveLength(4);
    history.openStep();
    history.push(act('clip/setFields', { clipId: 'c' }));
    history.seal();
    history.push(act('clip/setFields', { clipId: 'c' }));
    expect(history.getDisplayHistory()).toHaveLength(6);
    history.openStep();
    history.push(act('clip/setFields', { clipId: 'c' }));
    history.undoGroupEntries();
    history.push(act('clip/setFields', { clipId: 'c' }));
    expect(history.getDisplayHistory()).toHaveLength(7);
    expect([1, 2, 3, 4, 5, 6, 7].map(() => history.undoGroupEntries().length)).toEqual([1, 1, 1, 1, 2, 2, 1]);
  });
});
