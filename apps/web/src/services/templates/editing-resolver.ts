/**
 * Editing template resolver: pure functions that turn a template, the clip it is
 * applied to and the user's control values into concrete effects and overlays
 * with absolute timeline times.
 */
import type {
  EditingTemplate,
  EditingTemplateBinding,
  EditingTemplateContext,
  EditingTemplateControlValue,
  EditingTemplateControlValues,
  OverlayTiming,
  RecipeRecord,
  RecipeValue,
  RecipeVector,
  ResolvedEditingTemplate,
  ResolvedEmphasisAnimation,
  ResolvedKeyframe,
  ResolvedTemplateEffect,
  ResolvedTemplateOverlay,
  ResolvedTextContent,
  ResolvedTransform,
  TemplateEffectSpec,
  TemplateOverlaySpec,
  TemplateTextAnimationSpec,
} from './editing-types';

export { getBuiltInEditingTemplate, getBuiltInEditingTemplates } from './editing-catalogue';

const DEFAULT_OVERLAY_TRANSFORM: ResolvedTransform = {
  position: { x: 0.5, y: 0.5 },
  scale: { x: 1, y: 1 },
  rotation: 0,
  anchor: { x: 0.5, y: 0.5 },
  opacity: 1,
};

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), hi);
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' ? value : fallback;
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isEditingTemplateBinding(value: unknown): value is EditingTemplateBinding {
  return isPlainRecord(value) && 'controlId' in value;
}

// ---- control values ----

export function getEditingTemplateDefaultControlValues(template: EditingTemplate): EditingTemplateControlValues {
  const values: EditingTemplateControlValues = {};
  for (const control of template.controls ?? []) values[control.id] = control.defaultValue;
  return values;
}

/**
 * A recipe's control values, for its controls on screen and for its application alike: the template's
 * defaults overlaid with the given entries that are strings, numbers or booleans (any other value
 * leaves the default).
 */
export function resolveEditingTemplateControlValues(
  template: EditingTemplate,
  values: Readonly<Record<string, unknown>> | null | undefined = {},
): EditingTemplateControlValues {
  const resolved = getEditingTemplateDefaultControlValues(template);
  for (const [key, value] of Object.entries(values ?? {})) {
    if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') resolved[key] = value;
  }
  return resolved;
}

// ---- variables ----

/** Shortest decimal that reads back as the same number (JavaScript's own number-to-text). */
function formatNumber(n: number): string {
  return String(n);
}

function valueText(value: EditingTemplateControlValue): string {
  if (typeof value === 'number') return formatNumber(value);
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return value;
}

function utcDate(t: Date): string {
  return t.toISOString().slice(0, 10);
}

export function resolveTemplateVariables(
  text: string,
  context: EditingTemplateContext,
  controlValues: Record<string, unknown> = {},
): string {
  const t = context.now ?? new Date();
  return text.replace(/\{([^}]+)\}/g, (match, name: string) => {
    if (name.startsWith('control.')) {
      const key = name.slice('control.'.length);
      if (!Object.prototype.hasOwnProperty.call(controlValues, key)) return '';
      const value = controlValues[key];
      if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') return valueText(value);
      return value === undefined || value === null ? '' : String(value);
    }
    switch (name) {
      case 'year':
        return String(t.getFullYear());
      case 'date':
        return utcDate(t);
      case 'datetime':
        return t.toISOString();
      case 'duration':
        return formatNumber(context.clip.duration);
      case 'clip.id':
        return context.clip.id;
      case 'clip.name':
        return context.clip.name ? context.clip.name : 'Clip';
      default:
        return match;
    }
  });
}

// ---- recipe values ----

function resolveValue(value: RecipeValue | undefined, context: EditingTemplateContext, controls: EditingTemplateControlValues): unknown {
  if (typeof value === 'string') return resolveTemplateVariables(value, context, controls);
  if (typeof value === 'number' || typeof value === 'boolean') return value;
  if (Array.isArray(value)) return value.map((v) => resolveValue(v, context, controls));
  if (isEditingTemplateBinding(value)) {
    return Object.prototype.hasOwnProperty.call(controls, value.controlId) ? controls[value.controlId] : undefined;
  }
  if (isPlainRecord(value)) return resolveRecord(value as RecipeRecord, context, controls);
  return value;
}

function resolveRecord(record: RecipeRecord | undefined, context: EditingTemplateContext, controls: EditingTemplateControlValues): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!record) return out;
  for (const [key, value] of Object.entries(record)) out[key] = resolveValue(value, context, controls);
  return out;
}

// ---- timing ----

export function resolveOverlayTiming(timing: OverlayTiming, context: EditingTemplateContext): { startTime: number; duration: number } {
  const S = context.clip.startTime;
  const D = context.clip.duration;
  if (timing === 'full') return { startTime: S, duration: D };
  if ('kind' in timing) {
    const L = clamp(timing.duration, 0, D);
    if (timing.kind === 'intro') return { startTime: S, duration: L };
    return { startTime: S + Math.max(0, D - L), duration: L };
  }
  let a = timing.start;
  let b = timing.end;
  if (timing.unit === 'fraction') {
    a *= D;
    b *= D;
  }
  const a2 = clamp(a, 0, D);
  const b2 = clamp(b, a2, D);
  return { startTime: S + a2, duration: b2 - a2 };
}

// ---- effects and overlays ----

function easingOf(easing: string | undefined): string {
  return easing ? easing : 'linear';
}

function resolveEffect(
  spec: TemplateEffectSpec,
  index: number,
  context: EditingTemplateContext,
  controls: EditingTemplateControlValues,
): ResolvedTemplateEffect {
  const D = context.clip.duration;
  return {
    id: typeof spec.id === 'string' && spec.id.length > 0 ? spec.id : `${spec.type}-${index + 1}`,
    type: spec.type,
    enabled: spec.enabled ?? true,
    params: resolveRecord(spec.params, context, controls),
    keyframes: (spec.keyframes ?? []).map(
      (kf): ResolvedKeyframe => ({
        time: clamp(kf.time, 0, 1) * D,
        property: kf.property.startsWith('effect.') ? kf.property : `effect.${kf.property}`,
        value: resolveValue(kf.value, context, controls),
        easing: easingOf(kf.easing),
      }),
    ),
  };
}

function resolveVector(
  vector: RecipeVector | undefined,
  fallback: { x: number; y: number },
  context: EditingTemplateContext,
  controls: EditingTemplateControlValues,
): { x: number; y: number } {
  if (!vector) return { ...fallback };
  return {
    x: 'x' in vector ? numberOr(resolveValue(vector.x, context, controls), fallback.x) : fallback.x,
    y: 'y' in vector ? numberOr(resolveValue(vector.y, context, controls), fallback.y) : fallback.y,
  };
}

function resolveTransform(spec: TemplateOverlaySpec, context: EditingTemplateContext, controls: EditingTemplateControlValues): ResolvedTransform {
  const given = spec.transform ?? {};
  const d = DEFAULT_OVERLAY_TRANSFORM;
  return {
    position: resolveVector(given.position, d.position, context, controls),
    scale: resolveVector(given.scale, d.scale, context, controls),
    rotation: given.rotation === undefined ? d.rotation : numberOr(resolveValue(given.rotation, context, controls), d.rotation),
    anchor: resolveVector(given.anchor, d.anchor, context, controls),
    opacity: given.opacity === undefined ? d.opacity : numberOr(resolveValue(given.opacity, context, controls), d.opacity),
  };
}

function resolveEmphasis(
  spec: TemplateOverlaySpec,
  context: EditingTemplateContext,
  controls: EditingTemplateControlValues,
): ResolvedEmphasisAnimation | undefined {
  const e = spec.emphasisAnimation;
  if (!e) return undefined;
  const r = (v: RecipeValue | undefined) => resolveValue(v, context, controls);
  const out: ResolvedEmphasisAnimation = {
    type: e.type,
    speed: numberOr(r(e.speed), 1),
    intensity: numberOr(r(e.intensity), 1),
    loop: e.loop,
  };
  if (e.focusPoint) out.focusPoint = { x: numberOr(r(e.focusPoint.x), 0.5), y: numberOr(r(e.focusPoint.y), 0.5) };
  if (e.zoomScale !== undefined) out.zoomScale = numberOr(r(e.zoomScale), 1);
  if (e.holdDuration !== undefined) out.holdDuration = numberOr(r(e.holdDuration), 0);
  if (e.startTime !== undefined) out.startTime = numberOr(r(e.startTime), 0);
  if (e.animationDuration !== undefined) out.animationDuration = numberOr(r(e.animationDuration), 0);
  return out;
}

function copyAnimation(animation: TemplateTextAnimationSpec | undefined): TemplateTextAnimationSpec | undefined {
  if (!animation) return undefined;
  const copy: TemplateTextAnimationSpec = { ...animation };
  if (animation.params) copy.params = { ...animation.params };
  return copy;
}

function resolveOverlay(
  spec: TemplateOverlaySpec,
  index: number,
  context: EditingTemplateContext,
  controls: EditingTemplateControlValues,
): ResolvedTemplateOverlay {
  const timing = resolveOverlayTiming(spec.timing, context);
  const Lo = timing.duration;
  const base = {
    id: typeof spec.id === 'string' && spec.id.length > 0 ? spec.id : `${spec.type}-${index + 1}`,
    timing,
    transform: resolveTransform(spec, context, controls),
    blendMode: spec.blendMode,
    blendOpacity: spec.blendOpacity === undefined ? undefined : numberOr(resolveValue(spec.blendOpacity, context, controls), 1),
    emphasisAnimation: resolveEmphasis(spec, context, controls),
    keyframes: (spec.keyframes ?? []).map(
      (kf): ResolvedKeyframe => ({
        time: clamp(kf.time, 0, 1) * Lo,
        property: kf.property,
        value: resolveValue(kf.value, context, controls),
        easing: easingOf(kf.easing),
      }),
    ),
  };
  // drop absent optional fields so that "absent" means absent
  if (base.blendMode === undefined) delete base.blendMode;
  if (base.blendOpacity === undefined) delete base.blendOpacity;
  if (base.emphasisAnimation === undefined) delete base.emphasisAnimation;

  if (spec.type === 'text') {
    const content: ResolvedTextContent = {
      text: resolveTemplateVariables(spec.content.text, context, controls),
      style: resolveRecord(spec.content.style, context, controls),
    };
    const animation = copyAnimation(spec.content.animation);
    if (animation) content.animation = animation;
    return { ...base, type: 'text', trackType: 'text', content };
  }
  if (spec.type === 'shape') {
    return {
      ...base,
      type: 'shape',
      trackType: 'graphics',
      content: {
        shapeType: spec.content.shapeType,
        width: numberOr(resolveValue(spec.content.width, context, controls), 0),
        height: numberOr(resolveValue(spec.content.height, context, controls), 0),
        style: resolveRecord(spec.content.style, context, controls),
      },
    };
  }
  const content = (spec as { content?: { assetId?: string; imageUrl?: string; name?: string } }).content ?? {};
  let imageUrl: string | undefined;
  if (typeof content.imageUrl === 'string') imageUrl = resolveTemplateVariables(content.imageUrl, context, controls);
  else if (content.assetId !== undefined) imageUrl = context.assetUrls?.[content.assetId];
  const image: { assetId?: string; imageUrl?: string; name?: string } = { assetId: content.assetId };
  if (imageUrl !== undefined) image.imageUrl = imageUrl;
  image.name = content.name;
  return { ...base, type: 'image', trackType: 'graphics', content: image };
}

export function resolveEditingTemplate(
  template: EditingTemplate,
  context: EditingTemplateContext,
  values: Record<string, unknown> = {},
): ResolvedEditingTemplate {
  const controlValues = resolveEditingTemplateControlValues(template, values);
  return {
    template,
    controlValues,
    effects: template.recipe.effects.map((spec, i) => resolveEffect(spec, i, context, controlValues)),
    audioEffects: (template.recipe.audioEffects ?? []).map((spec, i) => resolveEffect(spec, i, context, controlValues)),
    overlays: template.recipe.overlays.map((spec, i) => resolveOverlay(spec, i, context, controlValues)),
  };
}
