// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, renderHook, screen, within } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useNotificationStore } from '@/ui';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { useRecipeControls } from './recipe-controls';
import { InspectorPanel } from './InspectorPanel';

const store = () => useProjectStore.getState();
const lastToast = () => {
  const last = useNotificationStore.getState().notifications.at(-1);
  return last && { type: last.type, title: last.title, message: last.message };
};
/** The saturation factor that "Warm Fade" puts on the clip: 1 + its "Warmth". */
const saturation = () => store().getClip('c')!.effects.find((e) => e.type === 'saturation' && e.metadata?.templateSource?.applicationId === fade)?.params.value;

let fade = '';
let pop = '';

beforeEach(() => {
  store().loadProject({
    ...makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 4 }, { id: 'd', start: 5, duration: 4 }] }], [makeMedia('media-1', 30)]),
    textClips: [],
    shapeClips: [],
    svgClips: [],
    stickerClips: [],
  });
  useNotificationStore.setState({ notifications: [] });
  fade = store().applyEditingTemplate('cinema-warm-fade', 'c', { warmth: 0.2 })!;
  pop = store().applyEditingTemplate('color-warm-pop', 'c')!;
});
afterEach(() => {
  cleanup();
  useUIStore.getState().clearSelection();
});

function recipeHook(clipId: string | undefined) {
  return renderHook(({ selection, clip }) => useRecipeControls(selection, clip), { initialProps: { selection: 'c', clip: clipId } });
}

describe('inspector recipe handlers', () => {
  it.each([
    ['a template without controls', 'color-warm-pop', () => pop, {}, null],
    ['a template that no longer exists', 'gone', () => fade, { warmth: 0.2 }, null],
    ['stored values over the defaults', 'cinema-warm-fade', () => fade, { warmth: 0.2 }, { warmth: 0.2 }],
    ['the defaults where nothing plain is stored', 'cinema-warm-fade', () => fade, { warmth: { nested: 1 } }, { warmth: 0.14 }],
  ])('"Edit" on %s', (_, templateId, application, stored, seeded) => {
    const { result } = recipeHook('c');
    act(() => result.current.handleToggleRecipeControls(application(), templateId, stored));
    expect(result.current.expandedRecipeApplicationId).toBe(seeded ? application() : null);
    expect(result.current.recipeControlValues).toEqual(seeded ? { [application()]: seeded } : {});
  });

  it('keeps edits across collapse and re-open, resets to the stored values, and opens one application at a time', () => {
    const { result } = recipeHook('c');
    act(() => result.current.handleToggleRecipeControls(fade, 'cinema-warm-fade', { warmth: 0.2 }));
    act(() => result.current.handleRecipeControlChange(fade, 'warmth', 0.35));
    act(() => result.current.handleToggleRecipeControls(fade, 'cinema-warm-fade', { warmth: 0.2 }));
    expect(result.current.expandedRecipeApplicationId).toBeNull();
    act(() => result.current.handleToggleRecipeControls(fade, 'cinema-warm-fade', { warmth: 0.2 }));
    expect(result.current.recipeControlValues[fade]).toEqual({ warmth: 0.35 });
    act(() => result.current.handleResetRecipeControls(fade, 'cinema-warm-fade', { warmth: 0.2 }));
    expect(result.current.recipeControlValues[fade]).toEqual({ warmth: 0.2 });
    // Another recipe's "Edit" closes this one.
    const other = store().applyEditingTemplate('cinema-warm-fade', 'c')!;
    act(() => result.current.handleToggleRecipeControls(other, 'cinema-warm-fade', { warmth: 0.14 }));
    expect(result.current.expandedRecipeApplicationId).toBe(other);
  });

  it('a new selection closes the open recipe but keeps its edited values', () => {
    const { result, rerender } = recipeHook('c');
    act(() => result.current.handleToggleRecipeControls(fade, 'cinema-warm-fade', { warmth: 0.2 }));
    act(() => result.current.handleRecipeControlChange(fade, 'warmth', 0.3));
    rerender({ selection: 'd', clip: 'd' });
    expect(result.current.expandedRecipeApplicationId).toBeNull();
    rerender({ selection: 'c', clip: 'c' });
    expect(result.current.recipeControlValues[fade]).toEqual({ warmth: 0.3 });
  });

  it.each([
    ['without a selected timeline clip', undefined, 'cinema-warm-fade', false, undefined, 1.2],
    ['for a template that no longer exists', 'c', 'gone', false, { type: 'error', title: 'Recipe unavailable', message: 'This recipe definition is no longer available.' }, 1.2],
    ['after the application was removed', 'c', 'cinema-warm-fade', true, { type: 'error', title: 'Could not update recipe', message: 'The recipe controls could not be saved for this clip.' }, undefined],
    ['with the edited values', 'c', 'cinema-warm-fade', false, { type: 'success', title: 'Recipe updated', message: 'Warm Fade was updated on this clip.' }, 1.35],
  ])('"Update" %s', (_, clipId, templateId, removedFirst, toast, saturationAfter) => {
    const { result } = recipeHook(clipId);
    act(() => result.current.handleToggleRecipeControls(fade, 'cinema-warm-fade', { warmth: 0.2 }));
    act(() => result.current.handleRecipeControlChange(fade, 'warmth', 0.35));
    if (removedFirst) store().removeEditingTemplateApplication('c', fade);
    act(() => result.current.handleUpdateRecipeControls(fade, templateId, { warmth: 0.2 }));
    expect(lastToast()).toEqual(toast);
    expect(saturation()).toBe(saturationAfter);
  });

  it('"Update" without edits re-applies the stored values; an update is one undo step', async () => {
    const { result } = recipeHook('c');
    act(() => result.current.handleUpdateRecipeControls(fade, 'cinema-warm-fade', { warmth: 0.25 }));
    expect(saturation()).toBe(1.25);
    await store().undo();
    expect(saturation()).toBe(1.2);
    expect(store().getClip('c')!.metadata?.appliedTemplates?.find((r) => r.applicationId === fade)?.controlValues).toEqual({ warmth: 0.2 });
  });
});

describe('applied recipes in the inspector', () => {
  it('edits a recipe through its controls and "Update" changes the clip; removing the open one closes it', () => {
    render(<InspectorPanel />);
    act(() => {
      useUIStore.getState().setInspectorActiveTab('effects');
      useUIStore.getState().select({ id: 'c', type: 'clip', trackId: 'v' });
    });
    const section = () => screen.getByTestId('applied-effects-section');
    const rows = () => within(section()).getAllByTestId('applied-recipe');
    const fadeRow = () => rows().find((row) => row.textContent?.includes('Warm Fade'))!;
    // Only the recipe with controls offers "Edit".
    expect(rows().map((row) => within(row).queryByText('Edit') !== null)).toEqual([true, false]);
    fireEvent.click(within(fadeRow()).getByText('Edit'));
    const slider = within(section()).getByLabelText('Warmth') as HTMLInputElement;
    expect(slider.value).toBe('0.2');
    fireEvent.change(slider, { target: { value: '0.4' } });
    expect(saturation()).toBe(1.2);
    fireEvent.click(within(section()).getByText('Update'));
    expect(saturation()).toBe(1.4);
    expect(lastToast()?.title).toBe('Recipe updated');
    fireEvent.click(within(fadeRow()).getByTitle('Remove recipe'));
    expect(rows().map((row) => row.textContent)).toEqual([expect.stringContaining('Warm Pop')]);
    expect(within(section()).queryByTestId('recipe-controls')).toBeNull();
  });
});
