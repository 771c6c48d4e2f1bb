// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import { titleEngine } from '@/engines/titles/title-engine';

const model = vi.hoisted(() => ({ loaded: false, fail: false, loads: 0 }));
vi.mock('@/engines/segmentation/person-segmentation-engine', () => ({
  getPersonSegmentationEngine: () => ({
    isInitialized: () => model.loaded,
    initialize: async () => {
      model.loads++;
      if (model.fail) throw new Error('no model');
      model.loaded = true;
    },
  }),
}));

const { TextBehindSubjectSection, MODEL_LOAD_FAILED } = await import('./TextBehindSubjectSection');

let id = '';
const flag = () => useProjectStore.getState().getTextClip(id)?.behindSubject;
const toggle = () => fireEvent.click(screen.getByRole('switch', { name: 'Place Behind Subject' }));

beforeEach(() => {
  Object.assign(model, { loaded: false, fail: false, loads: 0 });
  titleEngine.loadTextClips([]);
  useProjectStore.getState().loadProject(makeProject([{ id: 't', type: 'text' }]));
  id = useProjectStore.getState().createTextClip('t', 0, 'Title')!.id;
});
afterEach(cleanup);

describe('text behind subject section', () => {
  it('loads the model before the flag goes on; once loaded, later switch-ons write at once; off keeps the model', async () => {
    render(<TextBehindSubjectSection clipId={id} />);
    toggle();
    await waitFor(() => expect(flag()).toBe(true));
    expect(model.loads).toBe(1);
    toggle();
    expect(flag()).toBe(false);
    toggle();
    expect(flag()).toBe(true);
    expect(model.loads).toBe(1);
  });

  it('a model that cannot be loaded leaves the flag off with the message; the next switch-on tries again', async () => {
    model.fail = true;
    render(<TextBehindSubjectSection clipId={id} />);
    toggle();
    await screen.findByText(MODEL_LOAD_FAILED);
    expect(flag()).toBe(false);
    expect(screen.getByRole('switch', { name: 'Place Behind Subject' }).getAttribute('aria-checked')).toBe('false');
    model.fail = false;
    toggle();
    await waitFor(() => expect(flag()).toBe(true));
    expect(model.loads).toBe(2);
    expect(screen.queryByText(MODEL_LOAD_FAILED)).toBeNull();
  });

  it('a clip already behind the subject opens switched on and loads nothing', () => {
    useProjectStore.getState().updateTextBehindSubject(id, true);
    render(<TextBehindSubjectSection clipId={id} />);
    expect(screen.getByRole('switch', { name: 'Place Behind Subject' }).getAttribute('aria-checked')).toBe('true');
    expect(model.loads).toBe(0);
  });
});
