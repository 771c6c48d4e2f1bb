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
  /** Not pressed at all (it starts work the census does not stand up, or leaves the page). */
  untouched?: boolean;
}

/** Controls that by their nature change neither the picture, the sound nor the project. */
export const EXCEPTIONS: readonly Row[] = [
  { control: '* › * value', reason: "a slider's value chip: opens the number field, which the census sets in its place" },
  { control: '* › Upload Custom Font', reason: 'opens the file picker', untouched: true },
  { control: '* › Load LUT*', reason: 'opens the file picker', untouched: true },
  { control: 'transform › Alignment › Center*', reason: "moves the clip where the census's clip already is (the middle of the frame)" },
  { control: 'style › Text Properties › Center*', reason: "moves the title where the census's title already is (the middle of the frame)" },
  { control: '* › Edit Path on Canvas', reason: 'opens the on-stage path editor' },
  { control: '* › Advanced Options', reason: 'shows more options of its section, censused once shown' },
  { control: '* › Show Advanced Controls', reason: 'shows more options of its section, censused once shown' },
];

/** Controls whose effect is the data itself: they pass when the saved project keeps the new value. */
export const DATA_CONTROLS: readonly Row[] = [];

/** Controls known to change nothing yet, each with the row of the list of inert controls it belongs to. */
export const STILL_INERT: readonly Row[] = [
  { control: 'transform › Transform › Border Radius*', types: ['text', 'shape', 'svg', 'sticker'], reason: 'styling: "Border Radius" on text, shape, SVG and sticker items' },
  { control: 'style › Text Properties › Letter Spacing', reason: 'styling: "Letter Spacing"' },
  { control: 'style › Text Properties › Offset *', reason: 'styling: shadow "Offset X" and "Offset Y" while "Blur" is 0' },
  { control: 'style › Shape Properties › *', types: ['shape'], reason: 'styling: shape "Shadow" colour and offsets while "Blur" is 0' },
  { control: 'transform › 3D Transforms › *', reason: '3D: rotation, perspective and transform style' },
  { control: 'animate › Motion Path › * › Show Path', reason: 'motion path: "Show Path"' },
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
