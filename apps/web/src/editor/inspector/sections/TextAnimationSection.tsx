/**
 * The Animate tab's text animation: an in-and-out preset for a title, its timing, easing and the
 * preset's own settings. The title engine holds the animation; the text animation engine plays it
 * in the preview and the export alike.
 */
import { Clock, Type } from 'lucide-react';
import { LabeledSlider } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import {
  animationView,
  paramsWithSetting,
  SETTINGS_BOXES,
  settingValue,
  TEXT_ANIMATION_EASINGS,
  TEXT_ANIMATION_PRESET_OPTIONS,
  totalAnimationTime,
  type AnimationView,
} from './text-animation-model';
import { ControlBox, NoClipSelected } from './section-kit';

const selectClass = 'rounded border border-border bg-background-tertiary px-1 py-0.5 text-[11px]';

export function TextAnimationSection({ clipId }: { clipId: string }) {
  useProjectStore((state) => state.project.modifiedAt);
  const clip = useProjectStore.getState().getTextClip(clipId);
  if (!clip) {
    return <NoClipSelected icon={<Type size={20} aria-hidden />} text="No text clip selected" />;
  }
  const view = animationView(clip);
  const option = TEXT_ANIMATION_PRESET_OPTIONS.find((candidate) => candidate.value === view.preset);
  const box = SETTINGS_BOXES[view.preset];
  const store = () => useProjectStore.getState();
  const write = (change: Partial<Pick<AnimationView, 'inDuration' | 'outDuration' | 'params'>>) => {
    const now = animationView(store().getTextClip(clipId) ?? clip);
    store().applyTextAnimationPreset(clipId, now.preset, change.inDuration ?? now.inDuration, change.outDuration ?? now.outDuration, change.params ?? now.params);
  };

  return (
    <div className="flex flex-col gap-2" data-testid="text-animation">
      <label className="flex flex-col gap-1 text-[10px]">
        <span className="text-text-secondary">Animation Preset</span>
        <select aria-label="Animation Preset" value={view.preset} onChange={(event) => store().applyTextAnimationPreset(clipId, event.target.value, view.inDuration, view.outDuration)} className={selectClass}>
          {TEXT_ANIMATION_PRESET_OPTIONS.map((preset) => (
            <option key={preset.value} value={preset.value}>
              {preset.label}
            </option>
          ))}
        </select>
        {option && <span className="text-text-muted">{option.description}</span>}
      </label>
      {view.preset !== 'none' && (
        <>
          <ControlBox title="Timing" icon={<Clock size={11} aria-hidden />}>
            <LabeledSlider label="In Duration" min={0} max={5} step={0.1} unit="s" value={view.inDuration} onChange={(inDuration) => write({ inDuration })} />
            <LabeledSlider label="Out Duration" min={0} max={5} step={0.1} unit="s" value={view.outDuration} onChange={(outDuration) => write({ outDuration })} />
          </ControlBox>
          <label className="flex items-center gap-2 text-[10px]">
            <span className="flex-1 text-text-secondary">Easing</span>
            <select aria-label="Easing" value={view.easing} onChange={(event) => write({ params: { ...view.params, easing: event.target.value } })} className={selectClass}>
              {TEXT_ANIMATION_EASINGS.map((easing) => (
                <option key={easing.value} value={easing.value}>
                  {easing.label}
                </option>
              ))}
            </select>
          </label>
          <ControlBox title="Preview">
            <p className="text-[10px] text-text-muted">{`Animation will play during preview and export. Total animation time: ${totalAnimationTime(view)}`}</p>
          </ControlBox>
          {box && (
            <ControlBox title={box.title}>
              {box.settings.map((setting) => (
                <LabeledSlider
                  key={setting.param}
                  label={setting.label}
                  min={setting.min}
                  max={setting.max}
                  step={setting.step}
                  unit={setting.unit ?? ''}
                  value={settingValue(view.params, setting)}
                  onChange={(value) => write({ params: paramsWithSetting(view.params, box, setting, value) })}
                />
              ))}
            </ControlBox>
          )}
        </>
      )}
    </div>
  );
}
