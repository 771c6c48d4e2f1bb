// The census's tables: the only places a control is excused from changing the picture or the sound.
// A row names controls by "tab › section › label" as the census prints them; `*` stands for any text.
// `types` limits a row to some kinds of clip.

export const CLIP_TYPES = ['video', 'image', 'audio', 'text', 'shape', 'svg', 'sticker'] as const;
export type ClipType = (typeof CLIP_TYPES)[number];

export type Verdict = 'picture' | 'sound' | 'data' | 'excused' | 'still inert' | 'disabled' | 'INERT';

export interface Row {
  control: string;
  reason: string;
  types?: readonly ClipType[];
  /** Not pressed at all (it starts work the census does not stand up, leaves the page, or acts late). */
  untouched?: boolean;
}

/** Controls that by their nature change neither the picture, the sound nor the project. */
export const EXCEPTIONS: readonly Row[] = [
  { control: '* › * value', reason: "a slider's value chip: opens the number field, which the census sets in its place" },
  { control: '* › Upload Custom Font', reason: 'opens the file picker', untouched: true },
  { control: '* › Load LUT*', reason: 'opens the file picker', untouched: true },
  { control: 'transform › Alignment › Center*', reason: "moves the clip where the census's clip already is (the middle of the frame)" },
  { control: 'style › Text Properties › Center*', reason: "moves the title where the census's title already is (the middle of the frame)" },
  {
    control: 'style › Text Properties › Color*',
    reason: "the outline's and the shadow's colour: nothing to see while the outline's width and the shadow's offsets and blur are 0",
  },
  { control: 'style › Shape Properties › ────', reason: 'chooses the solid line the outline already has' },
  { control: 'style › Text Properties › Off › physical', reason: 'chooses the material the 3D text already has' },
  { control: 'style › SVG Properties › None', reason: 'chooses no tint, which the graphic already has' },
  { control: 'transform › 3D Transforms › Perspective*', reason: 'acts only on an item turned in 3D; the census turns nothing while it sets it' },
  { control: 'transform › 3D Transforms › Transform Style', reason: 'acts only on an item turned in 3D; the census turns nothing while it sets it' },
  { control: 'transform › Transform › Position X › Position X', reason: "a slider's number field set past the slider's end: the value stays at the end" },
  { control: 'transform › Transform › Position Y › Position Y', reason: "a slider's number field set past the slider's end: the value stays at the end" },
  { control: 'transform › Transform › Rotation › Rotation', reason: "a slider's number field set past the slider's end: the value stays at the end" },
  { control: 'transform › Transform › Opacity › Opacity', reason: "a slider's number field set past the slider's end: the value stays at the end" },
  { control: 'transform › Transform › Rotation', types: ['shape'], reason: "the slider's keys turn it by half a turn, which draws the census's rectangle as it was" },
  { control: 'animate › Keyframes › Animate Property', reason: 'chooses the property "Add Keyframe" keys, censused under it' },
  { control: 'animate › Keyframes › Animate Property › Add Keyframe*', reason: 'one keyframe holds the value the property already has' },
  { control: 'effects › Particle Effects › Particle preset', reason: 'chooses the preset "Add" adds, censused under it' },
  { control: 'animate › Transitions › None*', reason: 'chooses no entry or exit animation, as the clip already has' },
  { control: 'animate › Transitions › Apply Entry/Exit Animations', reason: 'applies the presets chosen above it: none until one is chosen' },
  { control: 'animate › Motion Presets › In', reason: 'a tab of the list of presets' },
  { control: 'animate › Motion Presets › Out', reason: 'a tab of the list of presets' },
  { control: 'animate › Motion Presets › Emphasis', reason: 'a tab of the list of presets' },
  { control: 'animate › Motion Presets › Transition', reason: 'a tab of the list of presets' },
  { control: 'animate › Emphasis Animation › Focus Zoom › C', reason: 'puts the focus at the centre, where it already is' },
  { control: 'animate › Motion Path › Motion Path › Bezier', reason: 'chooses the kind of path the path already has' },
  { control: 'animate › Motion Path › Motion Path › Clear path', reason: 'clears a path that has no points yet' },
  { control: '* › Edit Path on Canvas', reason: 'opens the on-stage path editor' },
  { control: '* › Advanced Options', reason: 'shows more options of its section, censused once shown' },
  { control: '* › Show Advanced Controls', reason: 'shows more options of its section, censused once shown' },
  { control: '* › Export SRT File', reason: "opens the save dialog for the timeline's subtitles (the project is unchanged)", untouched: true },
];

/** Controls whose effect is the data itself: they pass when the saved project keeps the new value. */
export const DATA_CONTROLS: readonly Row[] = [];

/**
 * Controls known to change nothing yet, or whose one undo does not bring back what was before, each
 * with the row of the list of inert controls it belongs to or what the census found.
 */
export const STILL_INERT: readonly Row[] = [
  { control: 'transform › Transform › Border Radius*', types: ['text', 'shape', 'svg', 'sticker'], reason: 'styling: "Border Radius" on text, shape, SVG and sticker items' },
  ...(['X', 'Y', 'Z'] as const).map((axis) => ({
    control: `transform › 3D Transforms › Rotation ${axis}`,
    types: ['text', 'shape', 'svg', 'sticker'] as ClipType[],
    reason: 'found by the census: the 3D rotation slider pressed to its end changes no pixel (its number field does)',
  })),
  { control: 'style › Text Properties › Font', reason: 'found by the census: another font changes no pixel' },
  { control: 'style › Text Properties › Line Height', reason: 'found by the census: "Line Height" of a one-line title changes no pixel' },
  { control: 'style › Shape Properties › Color (3)*', reason: 'styling: shape "Shadow" colour and offsets while "Blur" is 0' },
  { control: 'style › Shape Properties › Radius*', reason: 'found by the census: the shadow\'s "Radius" number field changes no pixel' },
  { control: 'style › Shape Properties › Blur*', reason: 'found by the census: the shadow\'s "Blur" number field changes no pixel' },
  { control: 'effects › Particle Effects › Particle preset › Add', reason: 'found by the census: the particle effect "Add" adds changes no pixel of the paused picture' },
  {
    control: 'effects › Text Behind Subject › Place Behind Subject',
    reason: 'found by the census: changes no pixel, and its change reaches the project only later (after the census has judged it), so it is not pressed',
    untouched: true,
  },
  { control: 'animate › Transitions › Fade*', reason: 'found by the census: "Fade" then "Apply Entry/Exit Animations" changes no pixel near the start or end' },
  { control: 'animate › Motion Path › Motion Path › *', reason: 'found by the census: the points, kind and orientation of a new path change no pixel at 8 %, 50 % and 92 % of the clip' },
  ...['None', 'Reset', 'Pulse › Reset to full clip'].map((label) => ({ control: `animate › Emphasis Animation › ${label}`, reason: 'found by the census: sets the emphasis the item already shows, so no pixel changes at 8 %, 50 % and 92 % of the clip' })),
  { control: 'animate › Emphasis Animation › Flicker', reason: 'found by the census: in some runs "Flicker" changes no pixel at 8 %, 50 % and 92 % of the clip' },
  { control: 'effects › Motion Tracking › * › *Correlation*', reason: 'motion tracking: "Algorithm"' },
  { control: 'effects › Motion Tracking › * › *Optical Flow*', reason: 'motion tracking: "Algorithm"' },
  { control: 'effects › Motion Tracking › * › *Feature Match*', reason: 'motion tracking: "Algorithm"' },
];

const pattern = (glob: string) => new RegExp(`^${glob.split('*').map((part) => part.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.*')}$`);

/** The first row of `rows` naming the control, if any. */
export function listedIn(rows: readonly Row[], type: ClipType, tab: string, section: string, label: string): Row | undefined {
  const name = `${tab} › ${section} › ${label}`;
  return rows.find((row) => (!row.types || row.types.includes(type)) && pattern(row.control).test(name));
}
