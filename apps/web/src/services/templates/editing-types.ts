/**
 * Records of the one-click editing templates ("Recipes"): the catalogue entries,
 * their user controls and recipes, and what the resolver turns them into.
 */

export type EditingTemplateTarget = 'video' | 'image';

export type EditingTemplateControlType = 'number' | 'text' | 'color' | 'toggle' | 'select';

export type EditingTemplateControlValue = number | string | boolean;

export type EditingTemplateControlValues = Record<string, EditingTemplateControlValue>;

export interface EditingTemplateControlOption {
  label: string;
  value: EditingTemplateControlValue;
}

export interface EditingTemplateControl {
  id: string;
  label: string;
  type: EditingTemplateControlType;
  defaultValue: EditingTemplateControlValue;
  min?: number;
  max?: number;
  step?: number;
  options?: EditingTemplateControlOption[];
}

/** Stands in place of any recipe value; resolution puts the control's current value there. */
export interface EditingTemplateBinding {
  controlId: string;
}

export type RecipeValue =
  | number
  | boolean
  | string
  | EditingTemplateBinding
  | RecipeValue[]
  | { [key: string]: RecipeValue };

export type RecipeRecord = { [key: string]: RecipeValue };

export interface TemplateEffectKeyframeSpec {
  /** Fraction 0..1 of the clip's duration. */
  time: number;
  property: string;
  value: RecipeValue;
  easing?: string;
}

export interface TemplateEffectSpec {
  id?: string;
  type: string;
  enabled?: boolean;
  params: RecipeRecord;
  keyframes?: TemplateEffectKeyframeSpec[];
}

export type OverlayTiming =
  | 'full'
  | { kind: 'intro'; duration: number }
  | { kind: 'outro'; duration: number }
  | { start: number; end: number; unit?: string };

export interface RecipeVector {
  x: RecipeValue;
  y: RecipeValue;
}

export interface TemplateOverlayTransformSpec {
  position?: RecipeVector;
  scale?: RecipeVector;
  rotation?: RecipeValue;
  anchor?: RecipeVector;
  opacity?: RecipeValue;
}

export interface TemplateEmphasisSpec {
  type: string;
  speed: RecipeValue;
  intensity: RecipeValue;
  loop?: boolean;
  focusPoint?: RecipeVector;
  zoomScale?: RecipeValue;
  holdDuration?: RecipeValue;
  startTime?: RecipeValue;
  animationDuration?: RecipeValue;
}

export interface TemplateOverlayKeyframeSpec {
  /** Fraction 0..1 of the overlay's own time. */
  time: number;
  property: string;
  value: RecipeValue;
  easing?: string;
}

export interface TemplateTextAnimationSpec {
  preset: string;
  inDuration: number;
  outDuration: number;
  params?: { easing?: string; [key: string]: unknown };
  stagger?: number;
  unit?: string;
}

export interface TemplateTextContentSpec {
  text: string;
  style?: RecipeRecord;
  animation?: TemplateTextAnimationSpec;
}

export interface TemplateShapeContentSpec {
  shapeType: 'rectangle' | 'circle' | 'line';
  width: RecipeValue;
  height: RecipeValue;
  style?: RecipeRecord;
}

export interface TemplateImageContentSpec {
  assetId?: string;
  imageUrl?: string;
  name?: string;
}

interface TemplateOverlaySpecBase {
  id?: string;
  trackType?: 'text' | 'graphics';
  timing: OverlayTiming;
  transform?: TemplateOverlayTransformSpec;
  blendMode?: string;
  blendOpacity?: RecipeValue;
  emphasisAnimation?: TemplateEmphasisSpec;
  keyframes?: TemplateOverlayKeyframeSpec[];
}

export interface TemplateTextOverlaySpec extends TemplateOverlaySpecBase {
  type: 'text';
  content: TemplateTextContentSpec;
}

export interface TemplateShapeOverlaySpec extends TemplateOverlaySpecBase {
  type: 'shape';
  content: TemplateShapeContentSpec;
}

export interface TemplateImageOverlaySpec extends TemplateOverlaySpecBase {
  type: 'image';
  content: TemplateImageContentSpec;
}

export type TemplateOverlaySpec = TemplateTextOverlaySpec | TemplateShapeOverlaySpec | TemplateImageOverlaySpec;

export interface EditingTemplateRecipe {
  effects: TemplateEffectSpec[];
  audioEffects: TemplateEffectSpec[];
  overlays: TemplateOverlaySpec[];
}

export interface EditingTemplate {
  id: string;
  name: string;
  description: string;
  category: string;
  thumbnailUrl: string | null;
  previewUrl: string | null;
  tags: string[];
  supportedTargets: EditingTemplateTarget[];
  controls?: EditingTemplateControl[];
  recipe: EditingTemplateRecipe;
}

export interface EditingTemplateCategory {
  id: string;
  name: string;
  description: string;
  icon: string;
}

// ---- resolver input and output ----

export interface EditingTemplateContext {
  clip: { id: string; startTime: number; duration: number; name?: string };
  now?: Date;
  assetUrls?: Record<string, string>;
}

export interface ResolvedKeyframe {
  time: number;
  property: string;
  value: unknown;
  easing: string;
}

export interface ResolvedTemplateEffect {
  id: string;
  type: string;
  enabled: boolean;
  params: Record<string, unknown>;
  keyframes: ResolvedKeyframe[];
}

export interface ResolvedTransform {
  position: { x: number; y: number };
  scale: { x: number; y: number };
  rotation: number;
  anchor: { x: number; y: number };
  opacity: number;
}

export interface ResolvedEmphasisAnimation {
  type: string;
  speed: number;
  intensity: number;
  loop?: boolean;
  focusPoint?: { x: number; y: number };
  zoomScale?: number;
  holdDuration?: number;
  startTime?: number;
  animationDuration?: number;
}

export interface ResolvedTextContent {
  text: string;
  style: Record<string, unknown>;
  animation?: TemplateTextAnimationSpec;
}

export interface ResolvedShapeContent {
  shapeType: 'rectangle' | 'circle' | 'line';
  width: number;
  height: number;
  style: Record<string, unknown>;
}

export interface ResolvedImageContent {
  assetId?: string;
  imageUrl?: string;
  name?: string;
}

interface ResolvedOverlayBase {
  id: string;
  timing: { startTime: number; duration: number };
  transform: ResolvedTransform;
  blendMode?: string;
  blendOpacity?: number;
  emphasisAnimation?: ResolvedEmphasisAnimation;
  keyframes: ResolvedKeyframe[];
}

export interface ResolvedTextOverlay extends ResolvedOverlayBase {
  type: 'text';
  trackType: 'text';
  content: ResolvedTextContent;
}

export interface ResolvedShapeOverlay extends ResolvedOverlayBase {
  type: 'shape';
  trackType: 'graphics';
  content: ResolvedShapeContent;
}

export interface ResolvedImageOverlay extends ResolvedOverlayBase {
  type: 'image';
  trackType: 'graphics';
  content: ResolvedImageContent;
}

export type ResolvedTemplateOverlay = ResolvedTextOverlay | ResolvedShapeOverlay | ResolvedImageOverlay;

export interface ResolvedEditingTemplate {
  template: EditingTemplate;
  controlValues: EditingTemplateControlValues;
  effects: ResolvedTemplateEffect[];
  audioEffects: ResolvedTemplateEffect[];
  overlays: ResolvedTemplateOverlay[];
}
