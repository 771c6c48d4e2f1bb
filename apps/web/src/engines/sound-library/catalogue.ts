/** The built-in catalogue: 34 sound effects, then 75 music loops, each with its recipe. */
import type { GeneratedSound, SoundGenerator } from './sound-generator';

export type Recipe = (generator: SoundGenerator) => Promise<GeneratedSound>;

type Sfx = [id: string, name: string, recipe: (g: SoundGenerator, id: string, name: string) => Promise<GeneratedSound>];

const whoosh = (duration: number, fast: boolean) => (g: SoundGenerator, id: string, name: string) => g.generateWhoosh(id, name, duration, fast);
const impact = (heavy: boolean) => (g: SoundGenerator, id: string, name: string) => g.generateImpact(id, name, heavy);
const stinger = (...mood: string[]) => (g: SoundGenerator, id: string, name: string) => g.generateStinger(id, name, mood);
const plain =
  (method: 'generateClick' | 'generateNotification' | 'generateSuccess' | 'generatePop' | 'generateBoing' | 'generateGlitch' | 'generateRiser' | 'generateLaser' | 'generatePowerUp' | 'generateCinematicHit' | 'generateTypingSound' | 'generateErrorSound' | 'generateCountdown') =>
  (g: SoundGenerator, id: string, name: string) =>
    g[method](id, name);

const SFX: Sfx[] = [
  ['sfx-whoosh-fast-1', 'Fast Whoosh', whoosh(0.5, true)],
  ['sfx-whoosh-slow-1', 'Slow Whoosh', whoosh(1.2, false)],
  ['sfx-whoosh-medium-1', 'Medium Swoosh', whoosh(0.8, true)],
  ['sfx-impact-heavy-1', 'Heavy Impact', impact(true)],
  ['sfx-impact-light-1', 'Light Hit', impact(false)],
  ['sfx-impact-punch-1', 'Punch', impact(true)],
  ['sfx-ui-click-1', 'Click', plain('generateClick')],
  ['sfx-ui-tap-1', 'Tap', plain('generateClick')],
  ['sfx-ui-notification-1', 'Notification', plain('generateNotification')],
  ['sfx-ui-alert-1', 'Alert Ding', plain('generateNotification')],
  ['sfx-ui-success-1', 'Success Chime', plain('generateSuccess')],
  ['sfx-ui-complete-1', 'Complete', plain('generateSuccess')],
  ['sfx-cartoon-pop-1', 'Pop', plain('generatePop')],
  ['sfx-cartoon-bubble-1', 'Bubble', plain('generatePop')],
  ['sfx-cartoon-boing-1', 'Boing', plain('generateBoing')],
  ['sfx-cartoon-spring-1', 'Spring', plain('generateBoing')],
  ['sfx-transition-glitch-1', 'Glitch', plain('generateGlitch')],
  ['sfx-transition-digital-1', 'Digital Error', plain('generateGlitch')],
  ['sfx-transition-riser-1', 'Riser', plain('generateRiser')],
  ['sfx-transition-buildup-1', 'Build Up', plain('generateRiser')],
  ['sfx-scifi-laser-1', 'Laser Blast', plain('generateLaser')],
  ['sfx-scifi-zap-1', 'Zap', plain('generateLaser')],
  ['sfx-scifi-powerup-1', 'Power Up', plain('generatePowerUp')],
  ['sfx-scifi-charge-1', 'Charge', plain('generatePowerUp')],
  ['sfx-musical-stinger-1', 'Logo Stinger', stinger('inspiring', 'bright')],
  ['sfx-musical-stinger-2', 'Intro Sting', stinger('happy', 'playful')],
  ['sfx-cinematic-hit-1', 'Epic Hit', plain('generateCinematicHit')],
  ['sfx-cinematic-hit-2', 'Trailer Impact', plain('generateCinematicHit')],
  ['sfx-ui-typing-1', 'Key Press', plain('generateTypingSound')],
  ['sfx-ui-typing-2', 'Keyboard Click', plain('generateTypingSound')],
  ['sfx-ui-error-1', 'Error Beep', plain('generateErrorSound')],
  ['sfx-ui-error-2', 'Warning Tone', plain('generateErrorSound')],
  ['sfx-ui-countdown-1', 'Countdown Beeps', plain('generateCountdown')],
  ['sfx-ui-countdown-2', 'Timer Beeps', plain('generateCountdown')],
];

type MusicRecipe = 'beat' | 'pad' | 'chords' | 'melody' | 'arp' | 'bass' | 'drums' | 'track';

// id suffix | name | recipe | bpm | genre | moods (comma) | style, scale or pattern
const MUSIC_TABLE = `
electronic-beat-1|Electronic Beat|beat|128|electronic|energetic,happy
hiphop-beat-1|Hip-Hop Groove|beat|90|hip-hop|energetic
pop-beat-1|Pop Rhythm|beat|110|pop|happy,playful
lofi-beat-1|Lo-Fi Chill|beat|85|lofi|calm,nostalgic
upbeat-beat-1|Upbeat Energy|beat|120|upbeat|energetic,inspiring
corporate-beat-1|Corporate|beat|100|corporate|inspiring,bright
trap-beat-1|Trap Banger|beat|140|hip-hop|energetic,dark
house-beat-1|House Groove|beat|124|electronic|energetic,happy
dance-beat-1|Dance Floor|beat|130|electronic|energetic,playful
funk-beat-1|Funky Fresh|beat|105|upbeat|happy,playful
edm-beat-1|EDM Drop|beat|150|electronic|energetic
party-beat-1|Party Mode|beat|128|upbeat|energetic,happy
summer-beat-1|Summer Vibes|beat|115|pop|happy,bright
club-beat-1|Club Night|beat|126|electronic|energetic,dark
ambient-pad-1|Ambient Pad|pad|60|ambient|calm,mysterious
cinematic-pad-1|Cinematic Atmosphere|pad|60|cinematic|tense,inspiring
dramatic-pad-1|Dramatic Tension|pad|60|dramatic|tense,dark
pop-chords-1|Pop Chord Progression|chords|120|pop|happy,bright|pop
jazz-chords-1|Jazz Chords|chords|100|jazz|calm,nostalgic|jazz
lofi-chords-1|Lo-Fi Chords|chords|80|lofi|calm,nostalgic|lofi
cinematic-chords-1|Cinematic Chords|chords|90|cinematic|tense,inspiring|cinematic
electronic-chords-1|Electronic Chords|chords|128|electronic|energetic,dark|electronic
ambient-chords-1|Ambient Chords|chords|70|ambient|calm,mysterious|ambient
uplifting-chords-1|Uplifting Anthem|chords|138|electronic|energetic,inspiring|pop
future-chords-1|Future Bass Chords|chords|150|electronic|energetic,happy|electronic
pop-melody-1|Pop Melody|melody|120|pop|happy,playful|major
lofi-melody-1|Lo-Fi Melody|melody|85|lofi|calm,nostalgic|pentatonic
electronic-melody-1|Synth Lead|melody|128|electronic|energetic|minor
blues-melody-1|Blues Melody|melody|95|jazz|nostalgic|blues
euphoric-melody-1|Euphoric Lead|melody|140|electronic|energetic,inspiring|major
catchy-melody-1|Catchy Hook|melody|118|pop|happy,playful|pentatonic
tropical-melody-1|Tropical Vibes|melody|100|pop|happy,bright|major
electronic-arp-1|Synth Arpeggio|arp|128|electronic|energetic,dark
ambient-arp-1|Ambient Arpeggio|arp|100|ambient|calm,mysterious
trance-arp-1|Trance Arpeggio|arp|140|electronic|energetic,inspiring
edm-arp-1|EDM Pluck|arp|150|electronic|energetic,happy
electronic-bass-1|Electronic Bass|bass|128|electronic|energetic,dark
hiphop-bass-1|Hip-Hop Bass|bass|90|hip-hop|energetic
lofi-bass-1|Lo-Fi Bass|bass|85|lofi|calm
dubstep-bass-1|Wobble Bass|bass|140|electronic|energetic,dark
funk-bass-1|Funky Slap Bass|bass|110|upbeat|happy,playful
electronic-drums-1|Electronic Drums|drums|128|electronic|energetic|complex
hiphop-drums-1|Hip-Hop Drums|drums|90|hip-hop|energetic|basic
lofi-drums-1|Lo-Fi Drums|drums|85|lofi|calm|minimal
pop-drums-1|Pop Drums|drums|120|pop|happy|basic
cinematic-drums-1|Cinematic Drums|drums|100|cinematic|tense|complex
trap-drums-1|Trap Hi-Hats|drums|145|hip-hop|energetic,dark|complex
house-drums-1|Four on Floor|drums|125|electronic|energetic,happy|basic
breakbeat-drums-1|Breakbeat|drums|135|electronic|energetic|complex
summer-vibes|Summer Vibes|track|118|pop|happy,bright
golden-hour|Golden Hour|track|110|pop|happy,nostalgic
feel-good|Feel Good|track|120|upbeat|happy,energetic
good-times|Good Times|track|124|upbeat|happy,playful
sunshine|Sunshine|track|116|upbeat|happy,bright
celebration|Celebration|track|128|upbeat|energetic,happy
victory-lap|Victory Lap|track|130|upbeat|energetic,inspiring
on-top|On Top|track|126|upbeat|inspiring,energetic
rise-up|Rise Up|track|122|upbeat|happy,inspiring
lets-go|Let's Go|track|132|upbeat|energetic
party-time|Party Time|track|128|electronic|energetic,happy
dance-floor|Dance Floor|track|126|electronic|energetic,playful
electric-nights|Electric Nights|track|130|electronic|energetic
neon-dreams|Neon Dreams|track|125|electronic|energetic,dark
future-wave|Future Wave|track|135|electronic|energetic,inspiring
beat-drop|Beat Drop|track|140|electronic|energetic
bounce|Bounce|track|95|hip-hop|energetic,playful
smooth-flow|Smooth Flow|track|90|hip-hop|calm,playful
fresh-start|Fresh Start|track|98|hip-hop|happy,energetic
street-groove|Street Groove|track|92|hip-hop|energetic
hype-mode|Hype Mode|track|105|hip-hop|energetic,happy
chill-wave|Chill Wave|track|85|lofi|calm,nostalgic
peaceful-mind|Peaceful Mind|track|80|lofi|calm
cozy-vibes|Cozy Vibes|track|82|lofi|calm,happy
epic-moment|Epic Moment|track|90|cinematic|inspiring,tense
new-beginning|New Beginning|track|95|cinematic|inspiring,bright
`;

function musicRecipe(id: string, name: string, kind: MusicRecipe, bpm: number, genre: string, mood: string[], variant?: string): Recipe {
  switch (kind) {
    case 'beat':
      return (g) => g.generateSimpleBeat(id, name, bpm, genre, mood);
    case 'pad':
      return (g) => g.generateAmbientPad(id, name, genre, mood);
    case 'chords':
      return (g) => g.generateChordProgression(id, name, bpm, genre, mood, variant);
    case 'melody':
      return (g) => g.generateMelody(id, name, bpm, genre, mood, variant);
    case 'arp':
      return (g) => g.generateArpeggio(id, name, bpm, genre, mood);
    case 'bass':
      return (g) => g.generateBassline(id, name, bpm, genre, mood);
    case 'drums':
      return (g) => g.generateDrumLoop(id, name, bpm, genre, mood, variant);
    case 'track':
      return (g) => g.generateFullTrack(id, name, bpm, genre, mood);
  }
}

export interface CatalogueEntry {
  id: string;
  name: string;
  recipe: Recipe;
}

/** Every built-in sound in insertion order: the effects first, then the music. */
export const BUILTIN_CATALOGUE: readonly CatalogueEntry[] = Object.freeze([
  ...SFX.map(([id, name, make]): CatalogueEntry => ({ id, name, recipe: (g) => make(g, id, name) })),
  ...MUSIC_TABLE.trim()
    .split('\n')
    .map((line): CatalogueEntry => {
      const [suffix, name, kind, bpm, genre, moods, variant] = line.split('|') as [string, string, MusicRecipe, string, string, string, string | undefined];
      const id = `music-${suffix}`;
      return { id, name, recipe: musicRecipe(id, name, kind, Number(bpm), genre, moods.split(','), variant) };
    }),
]);
