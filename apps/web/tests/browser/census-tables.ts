// The census's tables: the only places a control is excused from changing the picture or the sound.
// A row names controls by "tab › section › label" as the census prints them; `*` stands for any text,
// `?` for any one character.
// `types` limits a row to some kinds of clip.

export const CLIP_TYPES = ['video', 'image', 'audio', 'text', 'shape', 'svg', 'sticker'] as const;
export type ClipType = (typeof CLIP_TYPES)[number];

/**
 * The parts of the interface censused beside the inspector, in the order they are censused; a row
 * names them as its tab. "menu" is the application menu, "stage" what the stage draws over a selected
 * clip, "subtitle" the inspector of a selected subtitle, "ai tools" the assets panel's AI tools (a
 * section for the menu of tools and one for each tool), "shortcuts" the box the shortcuts dialog shows
 * for a key another action holds.
 */
export const PANELS = ['mixer', 'track header', 'menu', 'stage', 'subtitle', 'ai tools', 'shortcuts', 'settings'] as const;
export type Panel = (typeof PANELS)[number];
export type CensusedPart = ClipType | Panel;

export type Verdict = 'picture' | 'sound' | 'data' | 'stopped' | 'excused' | 'still inert' | 'disabled' | 'INERT';

export interface Row {
  control: string;
  reason: string;
  types?: readonly CensusedPart[];
  /** Not pressed at all (it starts work the census does not stand up, leaves the page, or acts late). */
  untouched?: boolean;
  /** For the like controls of a list: the first the row names is judged as any other, the rest excused. */
  once?: boolean;
}

/** Controls that by their nature change neither the picture, the sound nor the project. */
export const EXCEPTIONS: readonly Row[] = [
  { control: '* › * value', reason: "a slider's value chip: opens the number field, which the census sets in its place" },
  { control: '* › Upload Custom Font', reason: 'opens the file picker', untouched: true },
  { control: '* › Load LUT*', reason: 'opens the file picker', untouched: true },
  { control: 'transform › Alignment › Center*', reason: "moves the clip where the census's clip already is (the middle of the frame)" },
  { control: 'style › Text Properties › Center*', reason: "moves the title where the census's title already is (the middle of the frame)" },
  { control: 'style › Shape Properties › ────', reason: 'chooses the solid line the outline already has' },
  { control: 'style › Text Properties › Off › physical', reason: 'chooses the material the 3D text already has' },
  { control: 'style › SVG Properties › None', reason: 'chooses no tint, which the graphic already has' },
  {
    control: 'transform › Transform › Border Radius*',
    types: ['text'],
    reason: "rounds the corners of the title's background box, and the census's title has none (the text styling tests judge it on a boxed title)",
  },
  { control: 'transform › 3D Transforms › Perspective*', reason: 'acts only on an item turned in 3D; the census turns nothing while it sets it' },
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
  {
    control: 'animate › Emphasis Animation › Pulse › Duration Full clip',
    types: ['video', 'text', 'shape', 'svg', 'sticker'],
    reason: "the pulse's length it sets is the whole of the census's 2 s video, title or graphic, as \"Full clip\" is (judged on the image's 5 s clip)",
  },
  { control: '* › Edit Path on Canvas', reason: 'opens the on-stage path editor' },
  { control: '* › Advanced Options', reason: 'shows more options of its section, censused once shown' },
  { control: '* › Show Advanced Controls', reason: 'shows more options of its section, censused once shown' },
  { control: 'transform › Transform › Fit', reason: "fits the clip to the frame, which the census's clip already fills" },
  { control: 'transform › Transform › Fill', types: ['image', 'video'], reason: "fills the frame with the clip, which the census's clip (of the frame's shape) already does" },
  { control: 'transform › Transform › Stretch', types: ['image', 'video'], reason: "stretches the clip to the frame, which the census's clip (of the frame's shape) already fills" },
  { control: 'transform › Blending › Blend Mode', types: ['image', 'video'], reason: "a blend over the black behind the census's only clip draws it as it is" },
  { control: 'color › Color Grading › HSL › ?', reason: 'chooses the range of hues the sliders below it set' },
  { control: 'color › Color Grading › Color Wheels › Shadows', reason: 'chooses the wheel the section shows' },
  { control: 'transform › Crop › Crop Video', reason: 'opens the on-stage crop tool' },
  { control: 'color › Color Grading › White Balance', reason: "a tab of the section's panels" },
  { control: 'color › Color Grading › Color Wheels', reason: "a tab of the section's panels" },
  { control: 'color › Color Grading › Curves', reason: "a tab of the section's panels" },
  { control: 'color › Color Grading › HSL', reason: "a tab of the section's panels" },
  { control: 'color › Color Grading › LUT', reason: "a tab of the section's panels" },
  { control: 'color › Color Grading › Curves › RGB', reason: 'chooses the channel the curve editor shows' },
  { control: 'color › Color Grading › Curves › R', reason: 'chooses the channel the curve editor shows' },
  { control: 'color › Color Grading › Curves › G', reason: 'chooses the channel the curve editor shows' },
  { control: 'color › Color Grading › Curves › B', reason: 'chooses the channel the curve editor shows' },
  { control: 'color › Color Grading › Color Wheels › Midtones', reason: 'chooses the wheel the section shows' },
  { control: 'color › Color Grading › Color Wheels › Highlights', reason: 'chooses the wheel the section shows' },
  { control: 'color › Color Grading › *Reset*', reason: 'resets a grade that is the default already' },
  { control: 'color › Color Grading › Daylight', reason: 'the daylight white balance is the neutral one the clip already has' },
  { control: 'effects › Background Removal › Background removal', reason: 'starts the segmentation model, whose mask arrives later (its own tests judge it)', untouched: true },
  { control: 'effects › Green Screen › * › Green', reason: 'chooses the key colour a key switched on has from the start (green)' },
  { control: 'effects › Green Screen › * › Reset to Defaults', reason: 'resets a key just switched on, which has its defaults' },
  {
    control: 'effects › Green Screen › * › *ick color from video',
    reason: 'starts picking the key colour: the colour comes with a click on the preview (the masking and keying tests judge it, in the preview and the export)',
  },
  { control: 'effects › Motion Tracking › *', reason: 'the region and the run of a tracking analysis, whose track arrives later (its own tests judge it)' },
  { control: 'effects › Video Effects › Add Effect', reason: 'opens the list of effects to add' },
  { control: 'effects › Picture-in-Picture › Full Screen', reason: "puts the clip full screen, as the census's clip already is" },
  { control: 'effects › Picture-in-Picture › Show Advanced Controls › Hide Advanced Controls', reason: 'hides the options it showed' },
  { control: 'effects › Picture-in-Picture › Reset to Default', reason: 'resets what is the default already' },
  { control: 'effects › Masking › * › Duplicate Mask', reason: 'a copy of a mask over the very same area cuts the same picture' },
  { control: 'effects › Masking › * › Collapse', reason: "folds a mask's options away in its row of the list, censused while shown" },
  { control: 'effects › Adjustment Layers › Add Adjustment Layer › Disable layer', reason: 'turns off a new, empty adjustment layer, which changes no picture while on' },
  { control: 'speed › Speed Curves › * › Speed Ramping*', reason: "shows or hides the ramp's keyframes" },
  { control: 'speed › Speed Curves › Speed Ramping*', reason: "shows or hides the ramp's keyframes" },
  { control: 'speed › Speed Curves › Freeze Frames', reason: 'shows the list of freeze frames' },
  { control: 'speed › Stabilization › Stabilize*', reason: 'starts the stabilization analysis, whose result arrives later (its own tests judge it)' },
  { control: 'ai › AI Auto-Captions › Target Language*', reason: 'chooses the language of captions that need the transcription service, which the census does not stand up' },
  { control: 'ai › AI Auto-Captions › *Generate Captions', reason: 'needs the transcription service, which the census does not stand up' },
  { control: 'ai › AI Auto-Captions › Import SRT File', reason: 'opens the file picker', untouched: true },
  { control: 'ai › Auto Reframe › *', reason: 'the target and the options of the reframing, which act through its run (its own tests judge them)' },
  { control: 'ai › AI Highlights › *', reason: 'the limits and the run of the highlights analysis, whose result arrives later (its own tests judge it)' },
  { control: 'ai › Beat-Synced Auto-Edit › *', reason: "the source, options and run of the beat analysis, whose cuts arrive later (its own tests judge them)" },
  { control: 'audio › Auto Cut Silence › *', reason: 'the limits and the run of the silence analysis, whose cuts arrive later (its own tests judge them)' },
  { control: 'audio › Beat Sync › Detect Beats', reason: 'starts the beat analysis, whose beats arrive later (its own tests judge them)' },
  { control: 'audio › Beat Sync › Detect Beats › Sync Settings', reason: 'shows the sync settings, whose controls are censused where they are drawn' },
  { control: 'audio › Beat Sync › Detect Beats › Re-analyze Beats', reason: 'runs the beat analysis again, which finds the same beats in the same sound (its own tests judge them)' },
  {
    control: 'transform › 3D Transforms › Rotation Z value › Rotation Z',
    types: ['shape'],
    reason: "a turn by a multiple of 90° (the value field's far end, -270) leaves the census's shape, the same under a quarter turn, as it was",
  },
  { control: 'audio › Background Noise Removal › Noise Reduction', reason: "opens the effect's settings" },
  { control: 'audio › Audio Effects › Equalizer', reason: "opens the effect's settings" },
  { control: 'audio › Audio Effects › Compressor', reason: "opens the effect's settings" },
  { control: 'audio › Audio Effects › Reverb', reason: "opens the effect's settings" },
  { control: 'audio › Audio Effects › Delay', reason: "opens the effect's settings" },
  { control: 'settings › General › Apply', reason: "applies the typed size, which is the project's own until a side is typed" },
  { control: 'mixer › Audio Mixer › Close mixer', reason: 'closes the mixer panel', untouched: true },
  { control: 'track header › Video* › Mute', types: ['track header'], reason: "the census's video has no sound of its own (a track's mute is heard on the audio tracks)" },
  { control: 'mixer › Video* › Mute track', types: ['mixer'], reason: "the census's video has no sound of its own (a track's mute is heard on the audio tracks)" },
  { control: 'mixer › Video* › Volume fader', types: ['mixer'], reason: "the census's video has no sound of its own (a track's fader is heard on the audio tracks)" },
  { control: 'mixer › Video* › Pan control', types: ['mixer'], reason: "the census's video has no sound of its own (a track's pan is heard on the audio tracks)" },
  {
    control: 'transform › Transform › Border Radius value › Border Radius',
    types: ['image', 'video'],
    reason: "set from 0 to its far end, a radius below 0: drawn as no rounding, as the clip already has",
  },
  { control: 'effects › Adjustment Layers › Add Adjustment Layer*', reason: 'adds an adjustment layer with no effects yet, which changes no picture (what it brings up is censused in its state)' },
  { control: 'speed › Speed & Direction › 1×', types: ['video'], reason: 'sets the speed the clip already has' },
  { control: 'speed › Speed Curves › 1x', types: ['video'], reason: 'sets the speed the clip already has' },
  { control: 'speed › Speed Curves › Reset Speed & Effects', types: ['video'], reason: 'resets a speed that is the default already' },
  { control: 'speed › Speed Curves › Pitch Correct', types: ['video'], reason: "keeps the pitch of a sound played faster or slower: the clip plays at 1× (and a clip's sound is judged on the audio clip)" },
  { control: 'speed › Stabilization › Strength', types: ['video'], reason: 'the strength of a stabilization not analysed yet, whose result arrives later (its own tests judge it)' },
  { control: 'menu › Application menu › Open…*', reason: "opens the system's file chooser, which no test can answer", untouched: true },
  { control: 'menu › Application menu › Save As…*', reason: "asks where to save in the system's save dialog, which no test can answer", untouched: true },
  {
    control: 'menu › Application menu › Save*',
    reason: "asks where to save in the system's save dialog (in the shell each time, in a browser the first time), which no test can answer",
    untouched: true,
  },
  { control: 'menu › Application menu › Settings', reason: 'opens the settings, whose General tab is censused', untouched: true },
  { control: 'menu › Application menu › Download App', reason: 'leaves the editor for the download page', untouched: true },
  { control: 'menu › Application menu › Help & Tutorial', reason: 'starts the editor tour over the editor (the top bar\'s tests judge it)', untouched: true },
  { control: 'menu › Application menu › About Vexmoor', reason: 'opens the About box (the top bar\'s tests judge it)', untouched: true },
  {
    control: 'stage › Selected clip › *ratio',
    reason: "chooses whether a corner's drag keeps the clip's ratio: nothing changes until a drag, which the stage handles' own tests judge",
  },
  { control: 'ai tools › AI Tools › *', reason: 'opens the tool in place of the menu of tools: its controls are censused as a section of their own' },
  {
    control: 'ai tools › Text to Speech › Text',
    reason: 'the text of a request to the speech service: judged by "Generate Speech" pressed with it',
  },
  {
    control: 'ai tools › Text to Speech › Text › Generate Speech',
    reason: 'asks the speech service (its answer held until the Cancel beside it is judged): the speech it brings stays outside the project until it is added',
  },
  {
    control: 'ai tools › Text to Speech › *',
    reason: 'the voice, speed and provider of a request to the speech service (or its settings): nothing reaches the project until speech comes back and is added',
    untouched: true,
  },
  {
    control: 'ai tools › Auto Captions › (no controls)',
    reason: 'in a web view without speech recognition (the shell\'s) the tool says the browser is not supported, and offers nothing to set',
  },
  { control: 'ai tools › Auto Captions › *', reason: "records the microphone and transcribes it with the browser's speech service, neither of which the census stands up", untouched: true },
  ...['All', 'Social Media', 'YouTube', 'TikTok', 'Instagram', 'Business', 'Personal', 'Slideshow', 'Intro/Outro', 'Lower Third', 'Custom'].map((label) => ({
    control: `ai tools › Project Templates › ${label}`,
    reason: 'a category of the list of templates',
  })),
  { control: 'ai tools › Project Templates › Save Current Project as Template', reason: 'opens the box that names the template, kept in the template library and not the project (the templates tests judge it)', untouched: true },
  ...['Cinematic', 'Vintage', 'Mood', 'Color', 'Stylized'].map((label) => ({ control: `ai tools › Filter Presets › ${label}`, reason: 'a category of the list of presets' })),
  ...['Music', 'Sound FX', 'Search sounds...', 'All', 'Electronic', 'Cinematic', 'Pop', 'Rock', 'Hip-Hop', 'Jazz', 'Classical', 'Ambient', 'Lo-Fi', 'Corporate']
    .concat(['Upbeat', 'Dramatic', 'Happy', 'Sad', 'Energetic', 'Calm', 'Tense', 'Romantic'])
    .concat(['Transitions', 'Whoosh', 'Impacts', 'UI Sounds', 'Nature', 'Human', 'Mechanical', 'Musical', 'Cartoon', 'Horror', 'Sci-Fi'])
    .map((label) => ({ control: `ai tools › Music & Sound Effects › ${label}`, reason: 'a tab, genre, category or mood of the list of sounds, or its search (the list itself is censused as first shown)', untouched: true })),
  { control: 'ai tools › Music & Sound Effects › Play *', reason: 'plays the sound on its own, outside the project', untouched: true },
  { control: 'ai tools › Music & Sound Effects › Add to timeline (*)', reason: "the same button for another sound of the list: censused on the list's first", untouched: true },
  {
    control: 'ai tools › Multi-Camera Editing › Clip *',
    reason: 'chooses a clip for a new camera group, which "Create Group" makes of two or more: one chosen clip is only staged',
  },
  { control: 'ai tools › Multi-Camera Editing › Multi-Cam 1', reason: "shows the group's angles, censused once shown" },
  { control: 'ai tools › Multi-Camera Editing › Angle 2', reason: 'cuts to the angle the cut already shows at the census\'s time' },
  {
    control: 'ai tools › Project Templates › * template',
    once: true,
    reason: "a card of the list of templates: each opens its template's form, filled and applied as the first card's is",
  },
  { control: 'shortcuts › Shortcut in use › Choose a Different Key', reason: 'closes the box and goes on recording a key for the action (the shortcuts dialog\'s own tests judge it)' },
  { control: '* › Export SRT File', reason: "opens the save dialog for the timeline's subtitles (the project is unchanged)", untouched: true },
];

/**
 * Sections whose jobs ask outside services: while the census is in one, the services it names stand on
 * 127.0.0.1, each request held until the job's Cancel has been pressed (the job is cancelled while it
 * waits, however fast the machine), then answered (a job the Cancel did not stop comes to its end).
 */
export const SERVICE_SECTIONS: readonly (Row & { services: readonly Service[] })[] = [
  { control: 'ai › AI Highlights › *', services: ['cloudServiceUrl', 'cloudBaseUrl'], reason: 'the transcription of the clip, then the highlights found in it' },
  { control: 'ai tools › Text to Speech › *', services: ['speechServiceUrl'], reason: 'the speech of the text' },
];
export type Service = 'cloudServiceUrl' | 'cloudBaseUrl' | 'speechServiceUrl';

/**
 * Sections whose controls act on the person in the picture, which the census's picture does not show:
 * while the census is in one, the frames find the person through a stand-in segmentation model whose
 * person is the left half of the frame, loaded a moment after it is asked for (as the model is).
 */
export const SUBJECT_SECTIONS: readonly Row[] = [{ control: 'effects › Text Behind Subject › *', reason: 'the title drawn behind the person of the picture' }];

/** Controls whose effect is the data itself: they pass when the saved project keeps the new value. */
export const DATA_CONTROLS: readonly Row[] = [
  {
    control: 'animate › Motion Path › Motion Path › Show Path',
    reason: "shows or hides the path's line in the stage's path editor (an aid over the stage, in no picture or export), kept in the saved project; the stage editor's tests judge the line",
  },
  { control: 'track header › * › Lock', reason: "the track's lock is kept in the saved project: it stops edits of the track, not its picture or sound" },
  { control: 'settings › General › *', types: ['settings'], reason: 'a preference: kept in the saved settings, and read again after a reload' },
  { control: 'shortcuts › Shortcut in use › Swap Keys', reason: "the two actions' keys, swapped: kept with the saved shortcuts, and read again after a reload" },
  {
    control: 'ai tools › Multi-Camera Editing › Remove angle',
    reason: 'takes out of the camera group (kept in the saved project) an angle the cut does not show: the timeline stays as it was',
  },
  {
    control: 'ai tools › Multi-Camera Editing › Offset',
    reason: "the offset of an angle the cut does not show, kept in the saved project: it times the angle's picture and sound once the cut goes to it",
  },
  {
    control: 'ai › AI Auto-Captions › Animation Style*',
    reason: 'the animation style of the captions generated next: kept in the saved project (the captions tests judge them drawn with it)',
  },
  { control: 'ai tools › Multi-Camera Editing › Delete group', reason: 'the camera group goes from the saved project; its cut stays on the timeline as plain clips' },
  ...['Threshold', 'Reduction', 'Attack', 'Release'].map((label) => ({
    control: `audio › Background Noise Removal › ${label}*`,
    reason: 'moved while the noise reduction is off: kept in the saved project on the clip\'s effect, switched off, and heard once it is switched on',
  })),
  {
    control: 'audio › Audio Effects › *Hz',
    reason: "moved while the equaliser is off: kept in the saved project on the clip's equaliser, switched off, and heard once it is switched on",
  },
  {
    control: 'audio › Audio Effects › * › *',
    reason: "a compressor's, reverb's or delay's setting moved while it is off: kept in the saved project on the clip's effect, switched off, and heard once it is switched on",
  },
  {
    control: 'audio › Audio Effects › Equalizer (2)',
    reason: "the equaliser switched on, kept in the saved project: its five bands start at 0 dB, which changes no sound until one is moved",
  },
  {
    control: 'audio › Audio Ducking › Ducking',
    reason: "kept in the saved project with the clip's ducking settings: it ducks nothing until a trigger track's speech is applied, and the census's project has no other track",
  },
];

/** A step that brings a control's section to the state it is judged in (see JUDGED_AFTER). */
export type Step =
  /** A control of the same section, named as a row names it (`*`, `?`), set as the census sets any. */
  | string
  /**
   * An edit of the project no control of the section makes (the stage's editors make it), run in the
   * page with the editor's stores and the census's clip; one step of the history.
   */
  | { does: string; edit: (stores: { project: { getState(): unknown } }, clip: { id: string }) => void };

/**
 * Controls that set what the census's clip already has (no emphasis, the defaults, the whole clip, the
 * kind of path it has) or act only in a state it does not start in (a path that turns): each is judged
 * in the state its `after` steps make, taken in order as a user takes them, and that state is undone
 * after it, one undo for each step.
 */
export const JUDGED_AFTER: readonly (Row & { after: readonly Step[] })[] = [
  { control: 'animate › Emphasis Animation › None', after: ['Pulse'], reason: 'takes away an emphasis: judged on a clip that pulses' },
  { control: 'animate › Emphasis Animation › Reset', after: ['Pulse'], reason: 'brings back the default emphasis (none): judged on a clip that pulses' },
  { control: 'animate › Emphasis Animation › Pulse › Reset to full clip', after: ['Start Time ?.?s'], reason: 'plays the emphasis over the whole clip again: judged on one that starts at the end' },
  ...['Linear', 'Bezier'].map((kind) => ({
    control: `animate › Motion Path › Motion Path › ${kind}`,
    after: ['Smooth'],
    // The default path's handles lie at thirds of its one straight segment: it runs alike as a line.
    reason: 'a kind of path that runs the new path alike: judged on a smooth one',
  })),
  {
    control: 'animate › Motion Path › Motion Path › Auto Orient',
    after: [
      {
        does: 'the path bent to run at 45° (as the stage editor bends it)',
        edit: (stores, clip) => {
          type Path = { points: unknown[] };
          const s = stores.project.getState() as Record<string, (id: string, path?: unknown) => { motionPath?: Path } | undefined>;
          const found = ['getClip', 'getTextClip', 'getShapeClip', 'getSVGClip', 'getStickerClip'].map((get) => s[get]!(clip.id)).find(Boolean);
          s.setClipMotionPath!(clip.id, { ...found!.motionPath!, points: [{ x: 0, y: 0, time: 0 }, { x: 100, y: 100, time: 1 }] });
        },
      },
    ],
    reason: "turns the clip along its path: judged on a path that turns (the section's own points all lie on one line)",
  },
];

/**
 * Controls whose effect shows on some frames only: the census looks at these times of the clip too
 * (besides its middle and the times near its ends).
 */
export const LOOKED_AT: readonly (Row & { at: readonly number[] })[] = [
  {
    control: 'animate › Emphasis Animation › Flicker',
    types: ['image', 'video'],
    // Its random numbers are fixed by the time: frame 17 at 30 fps is one it dims.
    at: [17 / 30],
    reason: "dims about one frame in ten, none of them at the census's usual times of its still and its video",
  },
];

/**
 * Controls that open another document in place of the census's project: judged by the picture or the
 * sound as any other, not undone (the document opened has a history of its own); the census's project
 * is built again after each.
 */
export const NEW_DOCUMENT: readonly Row[] = [];

/**
 * Controls known to change nothing yet, or whose one undo does not bring back what was before, each
 * with the row of the list of inert controls it belongs to or what the census found.
 */
export const STILL_INERT: readonly Row[] = [];

export const pattern = (glob: string) =>
  new RegExp(`^${glob.split('*').map((part) => part.split('?').map((piece) => piece.replace(/[.+?^${}()|[\]\\]/g, '\\$&')).join('.')).join('.*')}$`);

/** The first row of `rows` naming the control, if any. */
export function listedIn(rows: readonly Row[], type: CensusedPart, tab: string, section: string, label: string): Row | undefined {
  const name = `${tab} › ${section} › ${label}`;
  return rows.find((row) => (!row.types || row.types.includes(type)) && pattern(row.control).test(name));
}
