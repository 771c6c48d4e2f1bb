// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { makeProject } from '@/project/actions/test-fixtures';
import { useProjectStore } from '@/state/project-store';
import { LARGE_DOCUMENT_CLIPS, useDrawnDocument } from './drawn-document';

afterEach(cleanup);

const store = () => useProjectStore.getState();

/** A document named `name` with `clips` clips of 1 s on one track. */
function documentOf(name: string, clips: number) {
  const project = makeProject([{ id: 'v', clips: Array.from({ length: clips }, (_, i) => ({ id: `c${i}`, start: i, duration: 1 })) }]);
  return { ...project, name, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] };
}

/** Renders the drawn document's name and clip count; gives every render's value, the discarded ones too. */
function renderDrawn() {
  const renders: string[] = [];
  function Probe() {
    const drawn = useDrawnDocument();
    const text = `${drawn.name}:${drawn.timeline.tracks.reduce((n, t) => n + t.clips.length, 0)}`;
    renders.push(text);
    return <span data-testid="drawn">{text}</span>;
  }
  const view = render(<Probe />);
  return { renders, shown: () => view.getByTestId('drawn').textContent };
}

describe('the drawn document', () => {
  it('a large document that replaces the current one is drawn after the previous one once more, in a transition; a small one, and every edit, at once', async () => {
    store().loadProject(documentOf('Small', 2));
    const { renders, shown } = renderDrawn();
    const large = LARGE_DOCUMENT_CLIPS + 1;
    const cases: [label: string, step: () => unknown, firstDrawn: string, last: string][] = [
      ['opening a large document', () => store().loadProject(documentOf('Large', large)), 'Small:2', `Large:${large}`],
      ['an edit of it', () => store().renameProject('Renamed'), `Renamed:${large}`, `Renamed:${large}`],
      ['opening a small one', () => store().loadProject(documentOf('Other', 3)), 'Other:3', 'Other:3'],
      ['a new project', () => store().createNewProject('Fresh'), 'Fresh:0', 'Fresh:0'],
    ];
    for (const [label, step, firstDrawn, last] of cases) {
      renders.length = 0;
      await act(async () => {
        await step();
      });
      expect([label, renders[0], shown()]).toEqual([label, firstDrawn, last]);
    }
  });

  it('edits made to the previous document stay drawn until the large one is', async () => {
    store().loadProject(documentOf('Before', 2));
    const { renders } = renderDrawn();
    await act(async () => {
      await store().renameProject('Edited');
    });
    renders.length = 0;
    await act(async () => {
      store().loadProject(documentOf('Large', LARGE_DOCUMENT_CLIPS + 1));
    });
    expect(renders[0]).toBe('Edited:2');
  });
});
