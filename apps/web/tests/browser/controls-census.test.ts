// A census of the inspector's controls, in the running editor of both engines. For each kind of clip
// the census selects one clip, walks every tab and section the inspector shows for it, and for every
// control it finds there (found in the page, so a control is counted the day it is drawn) sets a value
// other than the one shown and asks what changed: the paused stage's pixels (at the middle of the clip,
// then near its start and end for what acts over time), the exported sound (the export's own mix,
// written as WAV and measured by Debian's ffmpeg), or, for controls whose effect is the data itself,
// the project as its file keeps it. Then one undo must bring the project and the picture back.
//
// The mixer's strips, the timeline's track headers, the application menu (opened by its button), what
// the stage draws over a selected clip and the settings' General tab are censused the same way, their
// controls found in the page as well: a strip's or a header's by the sound and the picture, a
// preference by the settings a reload reads again.
//
// A job's Cancel is pressed while the job runs and judged by what it leaves (the project as before the
// job, nothing the job brought in its section, no request still waiting for a service); the services a
// section's jobs ask stand in on 127.0.0.1 while it is censused, each answer held until the Cancel.
//
// A control that sets what the clip already has is judged in a state where it acts, made first by the
// steps JUDGED_AFTER names and undone after it; one that acts on some frames only is looked at on
// those too (LOOKED_AT).
//
// A control that acts on none of these must be named in EXCEPTIONS with its reason; those known to be
// inert while they are being fixed are listed in STILL_INERT and reported, not failed. Any other
// control that changes nothing fails the census by name, and so does a section with no controls.
//
// The censuses run side by side, one page for each core the run may use (at most 8), each census on a
// page it has to itself while it runs (a kind of clip's longest tab is a census of its own), the page
// kept for the next census. VEXMOOR_CENSUS_PAGES=n holds n pages instead.
//
// What a control costs is kept small without judging less: each picture the stage draws is read once
// (a read is kept until the stage stamps another), the notices a control raises are dismissed (each
// draws itself again many times a second), the pictures near the ends are looked at only when the
// project changed and the middle did not, a sound is measured once for each state of the project, a
// section that nothing has changed since it last settled (and that runs no job) is not settled again,
// and a slider's keys follow one another as fast as the slider shows their values.
//
// VEXMOOR_CENSUS_PROGRESS=1 prints each section's time as it ends, each census's time with where its
// page spent it, and the sums at the end; =2 also each control as it starts and, every 10 s, what the
// page is waiting for.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadPageStores, openEditorPage, useBrowserAndServer, waitForEditor, ENGINE, type AppPage } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { execFile } from 'node:child_process';
import { CANCELS, installCensus, type FoundControl, type PageCensus, type ScopeRef } from './census-page';
import { ensureMediaFixtures, FIXTURES_DIR, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import { startMockServer, type MockAnswer, type MockRoute } from '../mock-http-server';
import {
  EXCEPTIONS,
  SERVICE_SECTIONS,
  SUBJECT_SECTIONS,
  PANELS,
  STILL_INERT,
  DATA_CONTROLS,
  NEW_DOCUMENT,
  JUDGED_AFTER,
  LOOKED_AT,
  listedIn,
  pattern,
  type Row,
  type CensusedPart,
  type ClipType,
  type Panel,
  type Service,
  type Verdict,
} from './census-tables';

type PageWindow = {
  __stores: TimelineStores & {
    factory: unknown;
    settings: typeof import('@/services/settings/settings-store').useSettingsStore;
    commands: typeof import('@/state/commands');
    shortcuts: typeof import('@/services/shortcuts/shortcut-manager').shortcutManager;
  };
  __census: PageCensus;
};
const STORES = {
  ...TIMELINE_STORES,
  factory: ['/src/project/factory.ts'],
  settings: ['/src/services/settings/settings-store.ts', 'useSettingsStore'],
  notifications: ['/src/ui/toast/notification-store.ts', 'useNotificationStore'],
  commands: ['/src/state/commands.ts'],
  shortcuts: ['/src/services/shortcuts/shortcut-manager.ts', 'shortcutManager'],
} as const;

/** An open popover's content (the colour picker's, for one). */
const POPOVER = '[data-radix-popper-content-wrapper] [role="dialog"]';

/** The label of a button that applies what the controls around it staged. */
const APPLIES = /^(Apply|Add|Create|Generate)\b/;

/**
 * The sound is judged on the audio clip, whose every control is heard in the export's mix. A video
 * clip's Audio tab holds the same sections, censused there: exporting the sound for each of them twice
 * over would double the census's cost for no control it does not already judge.
 */
const SOUND_JUDGED: ReadonlySet<ClipType> = new Set(['audio']);
/**
 * A still's speed shows only in its length: the Speed tab's sections, the same on both, are censused
 * on the video clip, whose pictures they change over time.
 */
const TABS_JUDGED_ELSEWHERE: Partial<Record<ClipType, readonly string[]>> = { video: ['audio'], image: ['speed'] };

/** How a STILL_INERT (or, for a panel, an EXCEPTIONS) row names a section that shows no controls. */
const NO_CONTROLS = '(no controls)';

const MEDIA: ReadonlySet<ClipType> = new Set(['video', 'image', 'audio']);
const PICTURELESS: ReadonlySet<ClipType> = new Set(['audio']);

const PROGRESS = Number(process.env.VEXMOOR_CENSUS_PROGRESS ?? 0);
const progress = (level: number, line: string) => {
  if (PROGRESS >= level) process.stderr.write(`[census ${(performance.now() / 1000).toFixed(1)}] ${line}\n`);
};

const WIDTH = 640;
const HEIGHT = 360;
/** Where the panels' project holds its camera group (after the rest, which ends at 2.5 s). */
const CAMERAS_AT = 3;

/** ffmpeg's RMS and peak levels in dB of each channel of a WAV file (astats). */
async function soundOf(file: string): Promise<number[]> {
  // Measured without blocking: the other censuses' pages are answered while ffmpeg runs.
  const report = await new Promise<string>((resolve, reject) =>
    execFile('ffmpeg', ['-hide_banner', '-nostats', '-v', 'info', '-i', file, '-af', 'astats', '-f', 'null', '-'], { encoding: 'utf8', maxBuffer: 64 << 20 }, (error, _out, err) =>
      error ? reject(new Error(`ffmpeg could not measure ${file}: ${err}`)) : resolve(err),
    ),
  );
  return report
    .split(/Channel: \d+/)
    .slice(1)
    .flatMap((part) => [/RMS level dB:\s*(-?[\d.]+|-inf)/.exec(part)?.[1], /Peak level dB:\s*(-?[\d.]+|-inf)/.exec(part)?.[1]])
    .map((v) => (v === undefined || v === '-inf' ? -200 : Number(v)));
}

/**
 * A control another brought up, found again among `fresh`: by its name, or by its place where its name
 * moved (a value chip's field, open after the chip was judged, takes the chip's place and its slider's
 * name, and the slider is then "… (2)"). It keeps the name it was brought up with.
 */
function foundAgain(fresh: readonly FoundControl[], newcomer: FoundControl): FoundControl | undefined {
  // A job's status may have moved on meanwhile: "Transcribing audio... (0%)" is "… (5%)" a moment later.
  const unmoved = (label: string) => label.replace(/ \(\d+(?:\.\d+)?%\)$/, '');
  const found =
    fresh.find((c) => c.label === newcomer.label && c.kind === newcomer.kind) ??
    fresh.find((c) => c.kind === newcomer.kind && unmoved(c.label) === unmoved(newcomer.label) && unmoved(c.label) !== c.label) ??
    fresh.find((c) => c.index === newcomer.index && c.kind === newcomer.kind && c.label.replace(/ \(\d+\)$/, '') === newcomer.label);
  return found && { ...found, label: newcomer.label };
}

/**
 * The controls `now` shows that `before` did not, by name and kind; less those only named anew (a
 * value chip's open field takes its slider's name, and the slider is then "… (2)"): of a name and
 * kind there are as many as before, the ones there were.
 */
function broughtUp(before: readonly FoundControl[], now: readonly FoundControl[]): FoundControl[] {
  const named = (c: FoundControl) => `${c.kind}/${c.label.replace(/ \(\d+\)$/, '')}`;
  const count = (list: readonly FoundControl[], name: string) => list.filter((c) => named(c) === name).length;
  return now.filter((c) => !before.some((s) => s.label === c.label && s.kind === c.kind) && count(now, named(c)) > count(before, named(c)));
}

const soundsDiffer = (a: number[], b: number[]) => a.length !== b.length || a.some((v, i) => Math.abs(v - b[i]!) > 0.2);

/**
 * The outside services a job of the census asks (see SERVICE_SECTIONS), on 127.0.0.1: while held,
 * each answer waits until `release`; then every answer comes at once.
 */
async function startStandIns() {
  const server = await startMockServer();
  let holding = false;
  const waiting: (() => void)[] = [];
  const held =
    (answer: MockAnswer): MockRoute =>
    () =>
      holding ? new Promise<MockAnswer>((resolve) => waiting.push(() => resolve(answer))) : answer;
  const words = [
    { word: 'Census', start: 0.2, end: 0.6 },
    { word: 'highlights.', start: 0.7, end: 1.4 },
  ];
  server.routes.set('POST /transcribe', held({ body: { text: 'Census highlights.', words } }));
  server.routes.set('POST /highlights', held({ body: { highlights: [{ start: 0.2, end: 1.4, score: 8, title: 'Census', reason: 'the census' }] } }));
  server.routes.set('POST /tts', held({ body: new Uint8Array(fs.readFileSync(path.join(FIXTURES_DIR, 'tone-1khz-2s.wav'))), headers: { 'Content-Type': 'audio/wav' } }));
  return {
    base: server.base,
    hold: () => void (holding = true),
    release: () => {
      holding = false;
      for (const answer of waiting.splice(0)) answer();
    },
    close: () => server.close(),
  };
}

/** What a job's Cancel must leave: the project before the job began, and the names of the controls its section showed. */
type Job = { key: string; labels: readonly string[] };

interface Finding {
  type: CensusedPart;
  tab: string;
  section: string;
  control: string;
  kind: string;
  did: string;
  verdict: Verdict;
  /** One undo brought back the project and the picture of before (or there was nothing to undo). */
  undone: boolean;
  /** Listed in STILL_INERT. */
  listed: boolean;
  note?: string;
}

/**
 * Kinds of clip whose inspector shows some of the very sections (the same component, on the same
 * engine) of another: a section censused for the first is not censused again for these. A video
 * clip's sections that an image clip shows too are censused on the image, whose every picture is
 * drawn at once where a video's is decoded and sought.
 */
const SECTIONS_OF: Partial<Record<ClipType, ClipType>> = { svg: 'shape', sticker: 'shape', video: 'image' };

/** The order of the cases: a kind of clip after the one whose sections it shares. */
const CENSUS_ORDER: readonly ClipType[] = ['image', 'video', 'audio', 'text', 'shape', 'svg', 'sticker'];

/**
 * Parts of a kind of clip censused on a page of their own, beside the page that censuses the rest of
 * it: the longest, so that no page has much more to do than the others. Each names a tab, or a tab and
 * a section's title ("animate/Transitions"); a section goes to the first part naming it.
 */
const APART: Partial<Record<ClipType, readonly string[]>> = {
  image: ['animate/Transitions', 'animate/Motion Presets', 'animate', 'effects'],
  video: ['speed/Speed Curves', 'speed'],
  text: ['animate/Transitions', 'animate/Emphasis Animation', 'animate'],
  shape: ['animate/Transitions', 'animate/Emphasis Animation', 'animate'],
};

/** The piece of its kind of clip a section belongs to (an index into APART), or -1 for the rest. */
const pieceOf = (type: ClipType, tab: string, title: string) => (APART[type] ?? []).findIndex((piece) => piece === tab || piece === `${tab}/${title}`);

/**
 * The pages of the census: one for each kind of clip, one more for each of its parts apart, one for the
 * panels; in the order they take a page, the longest first (the AI tools, whose page waits for the
 * sound library to be synthesised and is the longest by far, then the first part apart of each kind,
 * the other panels, the further parts, then the rest of every kind), so that the short ones fill the
 * pages the long ones leave. On a machine with fewer cores than pages, a long census that took a page
 * late would end well after the rest.
 */
type Unit = { part: CensusedPart; piece: number };
const UNITS: readonly Unit[] = [
  { part: 'ai tools', piece: -1 },
  ...CENSUS_ORDER.filter((part) => APART[part]).map((part): Unit => ({ part, piece: 0 })),
  { part: 'mixer', piece: -1 },
  ...CENSUS_ORDER.flatMap((part) => (APART[part] ?? []).slice(1).map((_, i): Unit => ({ part, piece: i + 1 }))),
  ...CENSUS_ORDER.map((part): Unit => ({ part, piece: -1 })),
];

/**
 * How many pages the censuses share (VEXMOOR_CENSUS_PAGES, else one for each core this run may use, at
 * most 8): a page works a core while it sets a control and the stage draws, so more pages than cores
 * only share them, each page's own start and upkeep added; more than 8 at once, in both lanes, outgrew
 * the memory of a machine shared with other runs. A kind of clip that shares sections with another
 * waits for that one to list them, which every page of that kind does first, and those pages come
 * before its own in UNITS.
 */
/**
 * The panels, in groups each censused on a page of its own, named by the key. The settings and the
 * shortcuts, whose preferences a reload reads again, share one page: the pages share their storage.
 * The AI tools wait for the sound library to be made, on a page beside the others: the subtitle
 * inspector before them, and the library's own tool last among them (see `panelScopes`), so that as
 * much of the page's census as can runs while the library's sounds are synthesised.
 */
const PANEL_GROUPS: Partial<Record<Panel, readonly Panel[]>> = {
  mixer: ['mixer', 'track header', 'menu', 'stage', 'shortcuts', 'settings'],
  'ai tools': ['subtitle', 'ai tools'],
};

const PAGES_AT_ONCE = Math.max(1, Number(process.env.VEXMOOR_CENSUS_PAGES) || Math.min(8, os.availableParallelism()));

describe('the census of the inspector controls', () => {
  const env = useBrowserAndServer();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-census-'));
  const findings: Finding[] = [];
  /** The sections censused for each kind of clip, as "tab/section id". */
  const censusedSections = new Map<CensusedPart, Set<string>>();
  const skipped: string[] = [];

  beforeAll(() => ensureMediaFixtures());

  /** Where each census's time went, in the pages and here, for a reader of the progress. */
  const spent = new Map<string, number>();
  const spend = (bucket: string, ms: number) => spent.set(bucket, (spent.get(bucket) ?? 0) + ms);
  const timed = async <T>(bucket: string, work: () => Promise<T>): Promise<T> => {
    const started = performance.now();
    try {
      return await work();
    } finally {
      spend(bucket, performance.now() - started);
    }
  };

  /** A page of the editor with the census's stores and hands. */
  async function openCensusPage(): Promise<AppPage> {
    const page = await openEditorPage(env.browser, env.server);
    await page.evaluate(async () => {
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      await load('/src/engines/export/export-engine.ts');
    });
    await loadPageStores(page, STORES);
    return page;
  }

  afterAll(() => {
    fs.rmSync(dir, { recursive: true, force: true });
    const table = (rows: Finding[]) => rows.map((f) => `  ${f.type.padEnd(7)} ${`${f.tab} › ${f.section} › ${f.control}`.padEnd(70)} ${f.kind.padEnd(8)} ${f.verdict}${f.note ? ` — ${f.note}` : ''}`).join('\n');
    // The censuses ran side by side: their findings are printed in the order of the parts.
    const parts: readonly CensusedPart[] = [...CENSUS_ORDER, ...PANELS];
    findings.sort((a, b) => parts.indexOf(a.type) - parts.indexOf(b.type));
    skipped.sort();
    const counts = new Map<string, number>();
    for (const f of findings) counts.set(`${f.type} › ${f.tab}`, (counts.get(`${f.type} › ${f.tab}`) ?? 0) + 1);
    for (const type of censusedSections.keys()) if (!findings.some((f) => f.type === type)) counts.set(`${type} › (every tab)`, 0);
    const lines = [
      `[census ${ENGINE}] controls found, by clip type and tab:`,
      ...[...counts].map(([where, n]) => `  ${where.padEnd(24)} ${n}`),
      `  total ${findings.length}`,
      `[census ${ENGINE}] sections not censused again (the very same section of another kind of clip):`,
      ...skipped.map((line) => `  ${line}`),
      `[census ${ENGINE}] excused (${findings.filter((f) => f.verdict === 'excused').length}):`,
      ...EXCEPTIONS.map((e) => `  ${e.control.padEnd(60)} ${e.reason}`),
      `[census ${ENGINE}] their effect is the data (${findings.filter((f) => f.verdict === 'data').length}):`,
      ...DATA_CONTROLS.map((e) => `  ${e.control.padEnd(60)} ${e.reason}`),
      `[census ${ENGINE}] known defects, being fixed (STILL_INERT: inert, or one undo does not bring back what was before):`,
      table(findings.filter((f) => f.listed && (f.verdict === 'still inert' || !f.undone))),
      `[census ${ENGINE}] named by a STILL_INERT row but working in this run (a row naming only these can go):`,
      table(findings.filter((f) => f.listed && f.undone && (f.verdict === 'picture' || f.verdict === 'sound' || f.verdict === 'data'))),
      `[census ${ENGINE}] STILL_INERT rows no control of this run needs (each control they name was set, changed something and came back with one undo, or they name none):`,
      ...STILL_INERT.filter((row) => !findings.some((f) => (f.verdict === 'still inert' || f.verdict === 'disabled' || !f.undone) && listedIn(STILL_INERT, f.type, f.tab, f.section, f.control) === row)).map(
        (row) => `  ${row.control.padEnd(60)} ${findings.filter((f) => listedIn(STILL_INERT, f.type, f.tab, f.section, f.control) === row).length} controls`,
      ),
      `[census ${ENGINE}] every control:`,
      table(findings),
    ];
    if (PROGRESS >= 1) lines.push(`[census ${ENGINE}] time spent, summed over the pages (${PAGES_AT_ONCE} at once):`, ...[...spent].sort((a, b) => b[1] - a[1]).map(([bucket, ms]) => `  ${bucket.padEnd(40)} ${bucket.endsWith('(count)') ? ms : `${(ms / 1000).toFixed(1)} s`}`));
    console.log(lines.join('\n'));
  });

  /** The census's work on one page; what it finds wrong goes to `faults`. */
  function session(page: AppPage, faults: string[]) {
    const census = <T, A>(fn: (c: PageCensus, arg: A) => T, arg: A) => {
      spend('round trips (count)', 1);
      return page.evaluate(({ source, arg }) => (0, eval)(source)((window as unknown as PageWindow).__census, arg) as T, { source: fn.toString(), arg });
    };

    const seek = (t: number) => census((c, t) => c.seek(t), t);

    /** This page's stand-in services, started the first time a section asks for them. */
    let standIns: Awaited<ReturnType<typeof startStandIns>> | null = null;
    /** While a section's services stand in: the page's own addresses of them, given back after it. */
    let serving: Partial<Record<Service, string>> | null = null;
    const setServices = (values: Partial<Record<Service, string>>) =>
      page.evaluate(async (values) => {
        (window as unknown as PageWindow).__census.forget();
        const load = (window as unknown as { __import(p: string): Promise<typeof import('@/services/settings/service-settings')> }).__import;
        const settings = await load('/src/services/settings/service-settings.ts');
        const before = settings.getServiceSettings();
        settings.setServiceSettings(values);
        return Object.fromEntries(Object.keys(values).map((name) => [name, before[name as Service]])) as Partial<Record<Service, string>>;
      }, values);
    /** Stands in the services of the section censused next (if it names any), their answers held. */
    const serve = async (row: { services: readonly Service[] } | undefined) => {
      if (!row) return;
      standIns ??= await startStandIns();
      standIns.hold();
      serving = await setServices(Object.fromEntries(row.services.map((name) => [name, standIns!.base])));
      await census((c, base) => c.watchRequests(base), standIns.base);
    };
    /** Answers what is still held and gives the page its own addresses back. */
    const unserve = async () => {
      if (!serving) return;
      standIns?.release();
      await setServices(serving);
      await census((c) => c.watchRequests(null), null);
      serving = null;
    };

    /**
     * Stands in the segmentation model the frames find the person with (see SUBJECT_SECTIONS), or gives
     * the model back (`on` false).
     */
    const standInSubject = (on: boolean) =>
      page.evaluate(async (on) => {
        (window as unknown as PageWindow).__census.forget();
        const load = (window as unknown as { __import(p: string): Promise<typeof import('@/engines/compositing/layer-composition')> }).__import;
        const layers = await load('/src/engines/compositing/layer-composition.ts');
        if (!on) return layers.setSubjectMasker(null);
        let loaded = false;
        const masks = new Map<string, ImageData>();
        layers.setSubjectMasker({
          isInitialized: () => loaded,
          initialize: () => new Promise<void>((resolve) => setTimeout(() => resolve(void (loaded = true)), 0)),
          getPersonMask: ({ width, height }) => {
            const size = `${width}x${height}`;
            let mask = masks.get(size);
            if (!mask) {
              mask = new ImageData(width, height);
              for (let y = 0; y < height; y++) for (let x = 0; x < width / 2; x++) mask.data[(y * width + x) * 4 + 3] = 255;
              masks.set(size, mask);
            }
            return mask;
          },
        });
      }, on);

    /**
     * A Cancel of a job under way, judged by what it leaves once the job has ended: the project as
     * before the job, the section without anything the job brought (a result, a card), and no request
     * still waiting for its service. A job that asks a stand-in service is cancelled while it waits for
     * the answer, which comes after the Cancel: a job the Cancel did not stop goes on to its end.
     */
    const cancelled = async (where: Pick<Finding, 'type' | 'tab' | 'section' | 'control' | 'kind'>, name: string, ref: ScopeRef, control: FoundControl, job: Job): Promise<Verdict> => {
      const wrong: string[] = [];
      if (serving && !(await census((c, ref) => c.asked(ref), ref))) wrong.push('the job had ended before it asked its service');
      const did = await census((c, { ref, index }) => c.act(ref, index), { ref, index: control.index });
      const open = serving ? await census((c) => c.requestsLeft(), null) : 0;
      if (open > 0) wrong.push(`${open} request${open === 1 ? '' : 's'} to its service still waited for the answer`);
      standIns?.release();
      // The job winds down (or, not stopped, runs to its end); what it leaves is judged then.
      await census((c, ref) => c.jobEnded(ref), ref);
      if ((await census((c) => c.projectKey(), null)) !== job.key) wrong.push('the job left its work in the project');
      // What a job brought is looked for where its answers were held until after the Cancel: a job of
      // the page's own (a tracker) may end on its own between the census's look and its press.
      const brought = serving ? (await census((c, ref) => c.settledControls(ref), ref)).map((c) => c.label).filter((label) => !job.labels.includes(label)) : [];
      if (brought.length > 0) wrong.push(`the section shows what the job brought (${brought.map((label) => `"${label}"`).join(', ')})`);
      for (const fault of wrong) faults.push(`${name}: after its Cancel ${fault} (${did})`);
      const stopped = wrong.length === 0;
      findings.push({ ...where, did, verdict: stopped ? 'stopped' : 'INERT', undone: true, listed: false, note: stopped ? 'the job stopped and left the project and its section as they were before it' : undefined });
      return stopped ? 'stopped' : 'INERT';
    };

    /** Loads a project holding one clip of `type` from 0 s, selects it and gives its id and length. */
    const buildProject = (type: ClipType) =>
      page.evaluate(
        async ({ type, width, height, fixtures }) => {
          (window as unknown as PageWindow).__census.forget();
          const { project, ui, view, fixtures: f } = (window as unknown as PageWindow).__stores;
          const empty = f.makeProject([], []);
          project.getState().loadProject({ ...empty, name: `Census ${type}`, settings: { ...empty.settings, width, height }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
          ui.getState().clearSelection();
          view.getState().seekTo(0);
          const s = () => project.getState();
          const media = async (file: string, mime: string) => {
            const blob = await (await fetch(`${fixtures}/${file}`)).blob();
            const imported = await s().importMedia(new File([blob], file, { type: mime }));
            if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
            const added = await s().addClipToNewTrack(s().project.mediaLibrary.items[0]!.id, 0);
            if (!added.success) throw new Error(added.error?.message ?? 'add failed');
            const clip = s().project.timeline.tracks.flatMap((t) => t.clips)[0]!;
            return { id: clip.id, trackId: clip.trackId, kind: 'clip' as const, duration: clip.duration };
          };
          let made: { id: string; trackId: string; kind: 'clip' | 'text-clip' | 'shape-clip'; duration: number };
          if (type === 'video') made = await media('playback-vp8-opus-2s.webm', 'video/webm');
          else if (type === 'image') made = await media('still.png', 'image/png');
          else if (type === 'audio') made = await media('tone-1khz-2s.wav', 'audio/wav');
          else {
            // A title or a graphic stands over a picture, as a user's does: a stroke or shadow in its default
            // black, or a blend mode, shows against it (the frame itself is black, over which several blend
            // modes draw as "normal" does).
            await media('still.png', 'image/png');
            await s().addTrack(type === 'text' ? 'text' : 'graphics');
            const trackId = s().project.timeline.tracks.find((t) => t.type === (type === 'text' ? 'text' : 'graphics'))!.id;
            const duration = 2;
            if (type === 'text') {
              // Two lines, which "Line Height" spaces (a one-line title without a box keeps its place, as in CSS);
              // an outline and a hard shadow to one side, so that their colours show.
              const clip = s().createTextClip(trackId, 0, 'Census\nTitle', duration, {
                fontFamily: 'DejaVu Sans',
                fontSize: 64,
                color: '#ffffff',
                strokeColor: '#000000',
                strokeWidth: 3,
                shadowColor: '#000000',
                shadowOffsetX: 10,
                shadowOffsetY: 10,
                shadowBlur: 0,
              })!;
              made = { id: clip.id, trackId, kind: 'text-clip', duration };
            } else if (type === 'shape') {
              // Its shadow hard (no blur) and to one side, so that the shadow's colour shows.
              const clip = s().createShapeClip(trackId, 0, 'rectangle', duration, { fill: { color: '#00c000', opacity: 1 }, shadow: { color: '#000000', offsetX: 12, offsetY: 12, blur: 0 } })!;
              made = { id: clip.id, trackId, kind: 'shape-clip', duration };
            } else if (type === 'svg') {
              // Its box filled to the corners, where a Border Radius rounds it.
              const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><rect width="100" height="100" fill="#0040ff"/><circle cx="50" cy="50" r="40" fill="#00c000"/></svg>';
              const clip = s().importSVG(svg, trackId, 0, duration)!;
              made = { id: clip.id, trackId, kind: 'shape-clip', duration };
            } else {
              const square = document.createElement('canvas');
              square.width = square.height = 96;
              const g = square.getContext('2d')!;
              g.fillStyle = '#ff8000';
              g.fillRect(0, 0, 96, 96);
              g.fillStyle = '#0040ff';
              g.fillRect(0, 0, 48, 48);
              const clip = s().createStickerClip({ id: 'census-sticker', trackId, startTime: 0, duration, type: 'sticker', imageUrl: square.toDataURL('image/png'), name: 'Square', category: 'test', keyframes: [], transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 } } as never)!;
              made = { id: clip.id, trackId, kind: 'shape-clip', duration };
            }
          }
          ui.getState().select({ id: made.id, type: made.kind, trackId: made.trackId });
          (window as unknown as PageWindow).__census.clip = { id: made.id, kind: made.kind, trackId: made.trackId };
          return { id: made.id, duration: made.duration };
        },
        { type, width: WIDTH, height: HEIGHT, fixtures: FIXTURES_URL_PATH },
      );

    /** The tabs the inspector shows, in order. */
    const tabsShown = () =>
      page.evaluate(() => [...document.querySelectorAll('[data-testid^="inspector-tab-"]')].map((n) => n.getAttribute('data-testid')!.slice('inspector-tab-'.length)));

    const showTab = async (tab: string, only?: null) =>
      expect(await census((c, { tab, only }) => c.showTab(tab, only), { tab, only }), `the inspector shows its "${tab}" tab`).toBe(true);

    /** The census of the sections of `type` of one piece (see APART). */
    async function runCensus(type: ClipType, piece: number) {
      const here = (tab: string, title: string) => pieceOf(type, tab, title) === piece;
      const clip = await buildProject(type);
      progress(2, `${type}: project built`);
      await page.waitForFunction(() => document.querySelector('[data-testid="inspector-header"]') !== null, undefined, { timeout: 600_000 });
      // A clip without a picture (a sound) is looked at only in the middle: the stage shows none of it.
      // Near the ends, within the shortest entry and exit (0.3 s) of a clip longer than the others (a still's 5 s).
      const edge = Math.min(clip.duration * 0.08, 0.16);
      const times = PICTURELESS.has(type) ? [clip.duration / 2] : [clip.duration / 2, edge, clip.duration - edge];
      /** The clip's first pictures, kept at each time ("base-<t>") to judge what a control does there. */
      const steady = async () => {
        for (const t of [...times.slice(1), times[0]!]) {
          await seek(t);
          await census((c, t) => c.steady(`base-${t}`), t);
        }
      };
      await steady();
      progress(2, `${type}: steady`);
      const sounding = SOUND_JUDGED.has(type);
      const soundNow = soundMeter(type);

      if (!censusedSections.has(type)) censusedSections.set(type, new Set());
      const explored = new Set<string>();
      const shown = await tabsShown();
      expect(shown.length, `${type}: the inspector shows tabs`).toBeGreaterThan(0);
      // Every section first (its tab, title and id), so that a kind of clip that shows some of the very
      // same sections knows them before this census has judged them.
      // Only the kinds whose sections others show list the tabs the other pages of theirs census.
      const listing = Object.values(SECTIONS_OF).includes(type);
      // The tabs that may hold a section of this piece: the rest has every tab but those named apart whole.
      const pieces = APART[type] ?? [];
      const elsewhere = (tab: string) => (piece === -1 ? pieces.includes(tab) : pieces[piece] !== tab && !pieces[piece]!.startsWith(`${tab}/`));
      // A kind whose sections others show lists them open, with the names of their controls: a section
      // another kind shows with controls of its own (an SVG's "Border Radius", which a rectangle's
      // corners replace) is censused there for those.
      const tabs: { tab: string; titles: string[]; ids: string[]; labels: string[][] }[] = [];
      for (const tab of shown) {
        if (TABS_JUDGED_ELSEWHERE[type]?.includes(tab) || (!listing && elsewhere(tab))) continue;
        await showTab(tab, listing ? undefined : null);
        const [titles, ids, labels] = await census(
          (c, { tab, listing }) => [c.sectionTitles(tab), c.sectionIds(tab), listing ? c.sectionIds(tab).map((section) => c.controls({ tab, section }).map((found) => found.label)) : []] as const,
          { tab, listing },
        );
        tabs.push({ tab, titles: [...titles], ids: [...ids], labels: labels.map((l) => [...l]) });
      }
      if (listing) sectionsOf(type).list(new Map(tabs.flatMap(({ tab, ids, labels }) => ids.map((id, i) => [`${tab}/${id}`, new Set(labels[i])] as const))));
      const other = SECTIONS_OF[type];
      const theirs = other ? await sectionsOf(other).listed : null;
      for (const { tab, titles, ids } of tabs.filter(({ tab, titles }) => titles.some((title) => here(tab, title)))) {
        await showTab(tab);
        for (const [sectionIndex, section] of titles.entries()) {
          if (!here(tab, section)) continue;
          const ref: ScopeRef = { tab, section: ids[sectionIndex]! };
          const id = `${tab}/${ids[sectionIndex]}`;
          const shared = other ? theirs?.get(id) : undefined;
          const found = await census((c, ref) => c.settledControls(ref), ref);
          // Of a section another kind shows, only the controls that kind does not show are censused here.
          const own = shared ? found.filter((c) => !shared.has(c.label)) : found;
          if (shared) {
            skipped.push(`${type} › ${tab} › ${section}: censused for ${other}${own.length ? ` but for ${own.map((c) => `"${c.label}"`).join(', ')}` : ''}`);
            if (own.length === 0) continue;
          }
          censusedSections.get(type)!.add(id);
          if (found.length === 0) {
            const known = listedIn(STILL_INERT, type, tab, section, NO_CONTROLS);
            if (known) findings.push({ type, tab, section, control: NO_CONTROLS, kind: '', did: '', verdict: 'still inert', undone: true, listed: true, note: known.reason });
            else faults.push(`${type} › ${tab} › ${section}: a section with no controls`);
            continue;
          }
          const started = Date.now();
          await serve(listedIn(SERVICE_SECTIONS, type, tab, section, '') as (typeof SERVICE_SECTIONS)[number] | undefined);
          const subject = listedIn(SUBJECT_SECTIONS, type, tab, section, '') !== undefined;
          if (subject) await standInSubject(true);
          try {
            for (const control of own) await probe(type, tab, section, ref, control, 0, found);
          } finally {
            await unserve();
            if (subject) await standInSubject(false);
          }
          progress(1, `${type} › ${tab} › ${section}: ${own.length} controls, ${((Date.now() - started) / 1000).toFixed(1)} s${faults.slice(-200).filter((f) => f.startsWith(`${type} › ${tab} › ${section}`)).map((f) => `\n    ${f}`).join('')}`);
        }
      }

      /**
       * Sets one control and judges it; controls it brings up are judged in its state, then undo. A
       * Cancel a job brought up (`jobStart`: the project and the section before the job began) is
       * judged by what it leaves (see `cancelled`).
       */
      async function probe(type: ClipType, tab: string, section: string, ref: ScopeRef, control: FoundControl, depth: number, siblings: FoundControl[], jobStart?: Job): Promise<Verdict> {
        const name = `${section} › ${control.label}`;
      progress(2, `  ${type} › ${tab} › ${name} (${control.kind})`);
        const where = { type, tab, section, control: control.label, kind: control.kind };
        const excused = listedIn(EXCEPTIONS, type, tab, section, control.label);
        if (excused?.untouched) {
          findings.push({ ...where, did: '', verdict: 'excused', undone: true, listed: false, note: excused.reason });
          return 'excused';
        }
        const untouched = listedIn(STILL_INERT, type, tab, section, control.label);
        if (untouched?.untouched) {
          findings.push({ ...where, did: '', verdict: 'still inert', undone: true, listed: true, note: untouched.reason });
          return 'still inert';
        }
        if (control.disabled) {
          // Drawn disabled in this state: listed, not set.
          findings.push({ ...where, did: '', verdict: excused ? 'excused' : 'disabled', undone: true, listed: false, note: excused?.reason });
          return excused ? 'excused' : 'disabled';
        }
        if (jobStart !== undefined && control.kind === 'button' && CANCELS.test(control.label)) return cancelled(where, `${type} › ${tab} › ${name}`, ref, control, jobStart);
        const asData = listedIn(DATA_CONTROLS, type, tab, section, control.label) !== undefined;
        // Where it acts only on some frames, those are looked at too.
        const at = [...times, ...(listedIn(LOOKED_AT, type, tab, section, control.label) as (typeof LOOKED_AT)[number] | undefined)?.at ?? []];
        // The state it is judged in, made first: each step kept under a depth of its own just below this one's.
        const steps = (listedIn(JUDGED_AFTER, type, tab, section, control.label) as (typeof JUDGED_AFTER)[number] | undefined)?.after ?? [];
        const stepDepth = (i: number) => depth - 0.5 + i * 0.1;
        let prepared = 0;
        const unprepare = async () => {
          for (; prepared > 0; prepared--) {
            const back = await census((c, { ref, times, depth }) => c.finish(ref, null, times, depth), { ref, times: at, depth: stepDepth(prepared - 1) });
            if (!back.projectBack || !back.pictureBack) faults.push(`${type} › ${tab} › ${name}: one undo did not take back a step made before it (${back.difference})`);
          }
        };
        /** The state could not be made: what was made is undone, and the control fails by name. */
        const unjudged = async (why: string): Promise<Verdict> => {
          await unprepare();
          faults.push(`${type} › ${tab} › ${name}: ${why}`);
          findings.push({ ...where, did: '', verdict: 'INERT', undone: true, listed: false });
          return 'INERT';
        };
        for (const step of steps) {
          let index = -1;
          if (typeof step === 'string') {
            const now = await census((c, ref) => c.settledControls(ref), ref);
            index = now.find((c) => !c.disabled && pattern(step).test(c.label))?.index ?? -1;
            if (index < 0) return unjudged(`"${step}", set before it is judged, is not shown`);
          }
          const edit = typeof step === 'string' ? undefined : step.edit.toString();
          await census((c, { ref, index, times, depth, edit }) => c.begin(ref, index, times, depth, false, edit), { ref, index, times: at, depth: stepDepth(prepared), edit });
          prepared++;
        }
        if (steps.length > 0) {
          siblings = await census((c, ref) => c.settledControls(ref), ref);
          const again = siblings.find((c) => c.label === control.label && c.kind === control.kind);
          if (!again) return unjudged('not shown once the state it is judged in is made');
          control = again;
        }
        const begun = await census((c, { ref, index, times, depth, asData }) => c.begin(ref, index, times, depth, asData), { ref, index: control.index, times: at, depth, asData });
        const { did, changed: changedProject } = begun;
        let picture = begun.picture || begun.overTime;
        let sound = false;
        let soundAfter: number[] | null = null;
        if (!picture && changedProject && sounding) soundAfter = await soundNow(begun.key);

        // What it brought up (the controls of an added effect, an opened option) is judged in this state.
        // Each of them once per section: the same options under every preset of a list are judged under the first.
        const newcomers = broughtUp(siblings, begun.controls).filter((c) => !explored.has(`${tab}/${section}/${c.kind}/${c.label}`));
        for (const c of newcomers) explored.add(`${tab}/${section}/${c.kind}/${c.label}`);
        /** What the newcomers were judged, by kind and label. */
        const judged = new Map<string, Verdict>();
        if (depth === 0 && newcomers.length > 0) {
          for (const newcomer of newcomers) {
            let fresh = await census((c, ref) => c.settledControls(ref), ref);
            let again = foundAgain(fresh, newcomer);
            if (!again) {
              // A newcomer judged before it may have put away the state that brought it up (a toggle
              // that hides what the change showed, an undo after which the section no longer holds the
              // item the change selected): the change is undone and made again, as a user makes it again.
              const back = await census((c, { ref, tab, times, depth }) => c.finish(ref, tab, times, depth), { ref, tab, times: at, depth });
              if (!back.projectBack || !back.pictureBack) faults.push(`${type} › ${tab} › ${name}: one undo did not bring back the ${back.projectBack ? 'picture' : 'project'} of before (${did}) ${back.difference}`);
              await census((c, { ref, index, times, depth, asData }) => c.begin(ref, index, times, depth, asData), { ref, index: control.index, times: at, depth, asData });
              fresh = await census((c, ref) => c.settledControls(ref), ref);
              again = foundAgain(fresh, newcomer);
            }
            const under = `${section} › ${control.label}`;
            // The Cancel of a run of the page's own that its own tests judge (a tracking analysis) may
            // be gone with its run, which ended by itself before the look: excused as the run is.
            const endedRun = !again && CANCELS.test(newcomer.label) ? listedIn(EXCEPTIONS, type, tab, under, newcomer.label) : undefined;
            if (again) judged.set(`${again.kind}/${again.label}`, await probe(type, tab, under, ref, again, depth + 1, fresh, { key: begun.keyBefore, labels: siblings.map((c) => c.label) }));
            else if (endedRun)
              findings.push({ type, tab, section: under, control: newcomer.label, kind: newcomer.kind, did: '', verdict: 'excused', undone: true, listed: false, note: `${endedRun.reason}; its run ended by itself before the look` });
            else faults.push(`${type} › ${tab} › ${section} › ${control.label} › ${newcomer.label}: brought up by "${control.label}", then not shown when it was to be judged`);
          }
        }

        // A choice that only stages what a button of its section applies ("Apply …") is judged by that
        // button pressed in its state; one it brought up has been, above (pressed again, it may find
        // what it applies used up: a recommendation applied once).
        let through = '';
        if (!picture && !changedProject && depth < 2) {
          let fresh = begun.controls;
          // The undo of what it brought up, judged above, may have taken the staged choice back with it
          // (a section reads its choice again from the clip it shows): it is made again, as a user makes
          // it before applying.
          if (depth === 0 && newcomers.length > 0) {
            const now = await census((c, ref) => c.settledControls(ref), ref);
            if (now.map((c) => c.label).join('\n') !== fresh.map((c) => c.label).join('\n')) {
              await census((c, { ref, index }) => c.act(ref, index), { ref, index: control.index });
              fresh = await census((c, ref) => c.settledControls(ref), ref);
            }
          }
          const apply = fresh.find((c) => c.kind === 'button' && !c.disabled && c.label !== control.label && APPLIES.test(c.label));
          if (apply) {
            const applied = judged.get(`${apply.kind}/${apply.label}`) ?? (await probe(type, tab, `${section} › ${control.label}`, ref, apply, depth + 1, fresh));
            if (applied === 'picture' || applied === 'sound') {
              picture = applied === 'picture';
              sound = applied === 'sound';
              through = ` (through "${apply.label}")`;
            }
          }
        }

        // A control that opens a popover (a colour swatch) is judged by the controls in it, set in its state.
        if (!picture && !changedProject && begun.opened && depth < 2) {
          const popover: ScopeRef = { selector: POPOVER };
          const inside = await census((c, ref) => c.settledControls(ref), popover);
          // Its values before its buttons: a "Clear" may set what the item already has.
          const order = (c: FoundControl) => (c.kind === 'button' ? 1 : 0);
          for (const c of inside.filter((c) => !c.disabled).sort((a, b) => order(a) - order(b))) {
            const set = await probe(type, tab, `${section} › ${control.label}`, popover, c, depth + 1, inside);
            if (set === 'picture' || set === 'sound') {
              picture = set === 'picture';
              sound = set === 'sound';
              through = ` (through "${c.label}")`;
              break;
            }
          }
        }

        // Undo: the project and the picture of before, then the steps that made its state.
        const finished = await census((c, { ref, tab, times, depth }) => c.finish(ref, tab, times, depth), { ref, tab, times: at, depth });
        await unprepare();
        picture ||= finished.overTime;
        const undone = finished.projectBack && finished.pictureBack;
        const inert = listedIn(STILL_INERT, type, tab, section, control.label);
        if (!undone) {
          if (!inert) faults.push(`${type} › ${tab} › ${name}: one undo did not bring back the ${finished.projectBack ? 'picture' : 'project'} of before (${did}) ${finished.difference}`);
          // The clip's first state again for the next control (a graphic is drawn alike at once; a media
          // clip's first pictures may not be).
          await buildProject(type);
          if (MEDIA.has(type)) await steady();
          else await seek(times[0]!);
          await showTab(tab);
        }
        if (soundAfter) sound ||= soundsDiffer(soundAfter, await soundNow(begun.keyBefore));

        const data = begun.saved && listedIn(DATA_CONTROLS, type, tab, section, control.label);
        let verdict: Verdict;
        if (picture) verdict = 'picture';
        else if (sound) verdict = 'sound';
        else if (data) verdict = 'data';
        else if (excused) verdict = 'excused';
        else if (inert) verdict = 'still inert';
        else {
          verdict = 'INERT';
          faults.push(`${type} › ${tab} › ${name}: changes no pixel, no sound${changedProject ? ' (the project changed)' : ' and not the project'} (${did})`);
        }
        findings.push({ ...where, section, did: did + through, verdict, undone, listed: inert !== undefined, note: [excused?.reason ?? inert?.reason, undone ? '' : `undo failed: ${finished.projectBack ? 'the picture differs' : finished.difference}`].filter(Boolean).join('; ') || undefined });
        return verdict;
      }
    }

    /** The project's sound as ffmpeg measures its export, measured once for each state of the project. */
    function soundMeter(prefix: string) {
      const measured = new Map<string, number[]>();
      return async (key?: string) => {
        key ??= await census((c) => c.projectKey(), null);
        const known = measured.get(key);
        if (known) return known;
        const file = path.join(dir, `${prefix}-${measured.size}.wav`);
        fs.writeFileSync(file, Buffer.from(await census((c) => c.wav(), null), 'base64'));
        const levels = await timed('ffmpeg (here)', () => soundOf(file));
        measured.set(key, levels);
        return levels;
      };
    }

    /**
     * A video track (a picture, no sound) and two tone tracks, named as the census names their strips and
     * headers. With `cameras`, a camera group too, from 3 s (after the rest): two clips of one recording
     * of beeps and flashes, the second from 0.4 s in, the group cut to the second angle (so that "Sync
     * Audio" moves the picture it shows).
     */
    const buildPanelsProject = (cameras = false) =>
      page.evaluate(
        async ({ width, height, fixtures, cameras, at }) => {
          (window as unknown as PageWindow).__census.forget();
          const { project, ui, view, fixtures: f } = (window as unknown as PageWindow).__stores;
          const empty = f.makeProject([], []);
          // A timeline subtitle (as a file of an earlier version keeps it): on at the census's time (1 s), off
          // near the end (2.2 s), for the subtitle inspector.
          const subtitles = [{ id: 'census-subtitle', text: 'Census subtitle', startTime: 0, endTime: 2 }];
          project.getState().loadProject({ ...empty, name: 'Census panels', settings: { ...empty.settings, width, height }, timeline: { ...empty.timeline, subtitles }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
          ui.getState().clearSelection();
          view.getState().seekTo(0);
          const s = () => project.getState();
          for (const [file, mime, name] of [
            ['visual-green-box-2s.webm', 'video/webm', 'Video'],
            ['tone-1khz-2s.wav', 'audio/wav', 'Tone A'],
            ['tone-2_5s.wav', 'audio/wav', 'Tone B'],
          ] as const) {
            const blob = await (await fetch(`${fixtures}/${file}`)).blob();
            const imported = await s().importMedia(new File([blob], file, { type: mime }));
            if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
            const item = s().project.mediaLibrary.items.find((candidate) => candidate.name === file)!;
            const before = new Set(s().project.timeline.tracks.map((t) => t.id));
            const added = await s().addClipToNewTrack(item.id, 0);
            if (!added.success) throw new Error(added.error?.message ?? 'add failed');
            s().renameTrack(s().project.timeline.tracks.find((t) => !before.has(t.id))!.id, name);
          }

          if (cameras) {
            const file = 'av-sync-20s.webm';
            const imported = await s().importMedia(new File([await (await fetch(`${fixtures}/${file}`)).blob()], file, { type: 'video/webm' }));
            if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
            const clips: string[] = [];
            for (const inPoint of [0, 0.4]) {
              // Long enough for the beeps, one a second, to line up at one lag only.
              const before = new Set(s().project.timeline.tracks.map((t) => t.id));
              const added = await s().addClipToNewTrack(imported.actionId!, at);
              if (!added.success) throw new Error(added.error?.message ?? 'add failed');
              const track = s().project.timeline.tracks.find((t) => !before.has(t.id))!;
              s().renameTrack(track.id, `Camera ${clips.length + 1}`);
              const clip = track.clips[0]!;
              const trimmed = await s().trimClip(clip.id, inPoint, inPoint + 8);
              if (!trimmed.success) throw new Error(trimmed.error?.message ?? 'trim failed');
              clips.push(clip.id);
            }
            const load = (window as unknown as { __import(p: string): Promise<typeof import('@/state/multicam-edits')> }).__import;
            const edits = await load('/src/state/multicam-edits.ts');
            const made = edits.createMultiCamGroup(clips);
            if ('error' in made) throw new Error(made.error);
            const cut = edits.switchToAngle(made.groupId, 'angle_2', at);
            if (cut !== null) throw new Error(cut);
          }

          (window as unknown as PageWindow).__census.clip = null;
          ui.getState().setPanelVisible('audioMixer', true);
        },
        { width: WIDTH, height: HEIGHT, fixtures: FIXTURES_URL_PATH, cameras, at: CAMERAS_AT },
      );

    /** The scopes of a panel: one for each channel strip or track header (named by its track), or the panel. */
    const panelScopes = (panel: Panel) =>
      page.evaluate((panel) => {
        const tracks = (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks;
        const byTrack = (prefix: string) =>
          [...document.querySelectorAll(`[data-testid^="${prefix}"]`)].map((node) => {
            const id = node.getAttribute('data-testid')!.slice(prefix.length);
            return { section: tracks.find((t) => t.id === id)?.name ?? id, selector: `[data-testid="${prefix}${CSS.escape(id)}"]` };
          });
        if (panel === 'mixer')
          return [
            ...byTrack('channel-strip-'),
            { section: 'Master', selector: '[data-testid="master-strip"]' },
            { section: 'Audio Mixer', selector: '[data-testid="audio-mixer-panel"] > div:first-child' },
          ];
        if (panel === 'track header') return byTrack('track-header-');
        if (panel === 'menu') return [{ section: 'Application menu', selector: '[role="menu"]' }];
        if (panel === 'stage') return [{ section: 'Selected clip', selector: '[data-testid="stage-handles"]' }];
        if (panel === 'subtitle') return [{ section: 'Subtitle', selector: '[data-testid="subtitle-inspector"]' }];
        if (panel === 'shortcuts') return [{ section: 'Shortcut in use', selector: '[data-testid="shortcut-conflict"]' }];
        if (panel === 'ai tools') {
          // Listed from the menu's tiles while it shows, and kept for while a tool takes its place.
          const w = window as unknown as { __censusTools?: { section: string; selector: string }[] };
          const tiles = [...document.querySelectorAll('[data-testid^="ai-tool-"]')];
          // The sound library's tool last: its list waits for the library's sounds, synthesised meanwhile.
          if (tiles.length > 0)
            w.__censusTools = tiles
              .map((tile) => ({ tile, tool: tile.getAttribute('data-testid')!.slice('ai-tool-'.length) }))
              .sort((a, b) => Number(a.tool === 'music') - Number(b.tool === 'music'))
              .map(({ tile, tool }) => ({
                section: (tile.querySelector('.font-medium')?.textContent ?? tile.getAttribute('data-testid')!).trim(),
                selector: `[data-testid="ai-tools-panel"][data-tool="${tool}"] > div`,
              }));
          return [{ section: 'AI Tools', selector: '[data-testid="ai-tools-panel"]:not([data-tool])' }, ...(w.__censusTools ?? [])];
        }
        return [{ section: 'General', selector: '[data-testid="general-settings-tab"]' }];
      }, panel);

    /**
     * Draws what a panel's controls are in, as a user brings it up: the application menu opened by its
     * button in the top bar, the stage's handles by a selected clip (the video's).
     */
    const reveal = (panel: Panel, selector: string) =>
      page.evaluate(
        async ({ panel, selector }) => {
          const { ui, project } = (window as unknown as PageWindow).__stores;
          if (document.querySelector(selector)) return;
          (window as unknown as PageWindow).__census.forget();
          if (panel === 'menu') document.querySelector<HTMLButtonElement>('button[aria-label="Menu"]')?.click();
          const next = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
          const video = () => project.getState().project.timeline.tracks.find((t) => t.type === 'video')!.clips[0]!;
          // The stage's handles and the tools that act on the selected clip (a filter preset) are shown for the video.
          if (panel === 'stage' || panel === 'ai tools') ui.getState().select({ id: video().id, type: 'clip', trackId: video().trackId });
          if (panel === 'subtitle') ui.getState().select({ id: project.getState().project.timeline.subtitles[0]!.id, type: 'subtitle' });
          if (panel === 'ai tools') {
            while (!document.querySelector('[data-testid="ai-tools-panel"]')) {
              document.querySelector<HTMLElement>('[data-testid="assets-tab-ai"]')?.click();
              await next();
            }
            // Back to the menu, then into the tool the selector names.
            const tool = /data-tool="([^"]+)"/.exec(selector)?.[1];
            if (document.querySelector('[data-testid="ai-tools-panel"][data-tool]')) [...document.querySelectorAll<HTMLButtonElement>('[data-testid="ai-tools-panel"] > button')].find((b) => b.textContent?.includes('Back to AI Tools'))?.click();
            while (!document.querySelector('[data-testid="ai-tools-panel"]:not([data-tool])')) await next();
            if (tool) document.querySelector<HTMLElement>(`[data-testid="ai-tool-${tool}"]`)?.click();
          }
          if (panel === 'shortcuts') {
            const { commands, shortcuts } = (window as unknown as PageWindow).__stores;
            if (!document.querySelector('[data-testid="keyboard-shortcuts-dialog"]')) commands.runCommand('view.showShortcuts');
            while (!document.querySelector('[data-testid="keyboard-shortcuts-dialog"]')) await next();
            // An action's key is recorded anew, and the key pressed is one another action holds.
            const all = shortcuts.getAllShortcuts();
            const holder = all.find((d) => /^[a-z]$/.test(d.currentKey))!;
            const recorded = all.find((d) => d.id !== holder.id && d.currentKey && d.currentKey !== holder.currentKey && document.querySelector(`[data-testid="shortcut-key-${CSS.escape(d.id)}"]`))!;
            if (!document.querySelector('[data-testid="shortcut-recorder"]')) document.querySelector<HTMLElement>(`[data-testid="shortcut-key-${CSS.escape(recorded.id)}"]`)!.click();
            while (!document.querySelector('[data-testid="shortcut-recorder"]')) await next();
            document.querySelector('[data-testid="shortcut-recorder"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: holder.currentKey, bubbles: true, cancelable: true }));
          }
          while (!document.querySelector(selector)) await next();
        },
        { panel, selector },
      );
    /** Puts away what `reveal` drew. */
    const conceal = (panel: Panel) =>
      page.evaluate((panel) => {
        (window as unknown as PageWindow).__census.forget();
        if (panel === 'menu' && document.querySelector('[role="menu"]')) document.querySelector<HTMLButtonElement>('button[aria-label="Menu"]')?.click();
        if (panel === 'stage' || panel === 'subtitle' || panel === 'ai tools') (window as unknown as PageWindow).__stores.ui.getState().clearSelection();
        if (panel === 'ai tools') document.querySelector<HTMLElement>('[data-testid="assets-tab-media"]')?.click();
        if (panel === 'shortcuts') {
          (window as unknown as PageWindow).__stores.shortcuts.resetAllShortcuts();
          // Each Escape closes one: the box, the recorder, the dialog.
          return (async () => {
            while (document.querySelector('[data-testid="keyboard-shortcuts-dialog"]')) {
              (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
              await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
            }
          })();
        }
      }, panel);

    /**
     * The mixer, the track headers and the settings, censused as the inspector is: every control found
     * in them is set, and its effect looked for in the paused picture, the exported sound, the saved
     * project, or (for a preference) the settings as a reload reads them again; then one undo.
     */
    async function runPanels(panels: readonly Panel[]) {
      const cameras = panels.includes('ai tools');
      await buildPanelsProject(cameras);
      await page.waitForFunction(() => document.querySelector('[data-testid="audio-mixer-panel"]') !== null, undefined, { timeout: 600_000 });
      // The paused picture at 1 s; a subtitle's times also at 2.2 s, after its end, where a later end shows it.
      // The AI tools first where the camera group shows, then at 1 s, where the clips the tools act on show.
      // The camera group's tool first where the group shows, then at 1 s.
      const timesOf = (panel: Panel, section?: string) => (panel === 'subtitle' ? [1, 2.2] : section === 'Multi-Camera Editing' ? [CAMERAS_AT + 0.5, 1] : [1]);
      let times = [1];
      /** The controls an edit brought up, judged in its state ("panel/section/kind/label"). */
      const explored = new Set<string>();
      /** The rows for the like controls of a list whose first control has been judged. */
      const judgedOnce = new Set<Row>();
      await seek(times[0]!);
      await census((c) => c.steady(), null);
      const soundNow = soundMeter('panels');
      // The sound library makes its sounds the first time it is opened: begun now, while the tools before it are censused.
      if (panels.includes('ai tools'))
        await page.evaluate(() => {
          const load = (window as unknown as { __import(p: string): Promise<typeof import('@/state/engine-store')> }).__import;
          void load('/src/state/engine-store.ts').then(({ useEngineStore }) => useEngineStore.getState().getSoundLibraryEngine().then((engine) => engine.ensureInitialized()));
        });
      const STORED = ['vexmoor-settings', 'vexmoor-service-settings', 'vexmoor_shortcuts', 'vexmoor_shortcut_preset'];
      const originalStorage = await page.evaluate((keys) => keys.map((key) => [key, localStorage.getItem(key)] as const), STORED);

      for (const panel of panels) {
        if (panel === 'settings') {
          await page.evaluate(() => {
            (window as unknown as PageWindow).__census.forget();
            (window as unknown as PageWindow).__stores.settings.getState().openSettings('general');
          });
          await page.waitForFunction(() => document.querySelector('[data-testid="general-settings-tab"]') !== null, undefined, { timeout: 600_000 });
        }
        censusedSections.set(panel, new Set());
        times = timesOf(panel);
        await seek(times[0]!);
        await census((c) => c.steady(), null);
        // The tools are listed from the menu of tools.
        if (panel === 'ai tools') await reveal(panel, '[data-testid="ai-tools-panel"]:not([data-tool])');
        for (const { section } of await panelScopes(panel)) {
          const started = Date.now();
          const done = new Set<string>();
          const sectionTimes = timesOf(panel, section);
          if (sectionTimes[0] !== times[0] || sectionTimes.length !== times.length) {
            times = sectionTimes;
            await seek(times[0]!);
            await census((c) => c.steady(), null);
          }
          await serve(listedIn(SERVICE_SECTIONS, panel, panel, section, '') as (typeof SERVICE_SECTIONS)[number] | undefined);
          // Found again after each control (a switch may show or hide others; a project built again
          // has tracks of other ids); from the last, so that what a control above shows ("Save every"
          // under "Enable auto-save") is set before it hides it.
          for (;;) {
            const selector = (await panelScopes(panel)).find((scope) => scope.section === section)?.selector;
            if (!selector) break;
            await reveal(panel, selector);
            const ref: ScopeRef = { selector };
            const found = await census((c, ref) => c.settledControls(ref), ref);
            const left = [...found].reverse().filter((c) => !done.has(c.label) && !explored.has(`${panel}/${section}/${c.kind}/${c.label}`));
            if (left.length === 0) break;
            // Those not pressed (disabled, or listed as not to be pressed) change nothing: the next is taken without a fresh look.
            for (const control of left) {
              done.add(control.label);
              const pressed = !unpressed(panel, section, control);
              await probePanel(panel, section, ref, control, found);
              if (pressed) break;
            }
          }
          await unserve();
          await conceal(panel);
          censusedSections.get(panel)!.add(section);
          if (done.size === 0) {
            const known = listedIn(EXCEPTIONS, panel, panel, section, NO_CONTROLS);
            if (known) findings.push({ type: panel, tab: panel, section, control: NO_CONTROLS, kind: '', did: '', verdict: 'excused', undone: true, listed: false, note: known.reason });
            else faults.push(`${panel} › ${section}: no controls`);
          }
          progress(1, `${panel} › ${section}: ${done.size} controls, ${((Date.now() - started) / 1000).toFixed(1)} s`);
        }
      }

      // The preferences set above are what the editor reads again after a reload.
      if (!panels.includes('settings')) return;
      const set = await census((c) => c.preferences(), null);
      await page.reload();
      await waitForEditor(page);
      await loadPageStores(page, STORES);
      await page.evaluate(installCensus);
      const read = await census((c) => c.preferences(), null);
      if (read !== set) faults.push(`settings: the preferences read after a reload are not those set (set ${set}, read ${read})`);
      await page.evaluate((stored) => {
        for (const [key, value] of stored) {
          if (value === null) localStorage.removeItem(key);
          else localStorage.setItem(key, value);
        }
      }, originalStorage);

      function unpressed(panel: Panel, section: string, control: FoundControl) {
        const excused = listedIn(EXCEPTIONS, panel, panel, section, control.label);
        return control.disabled || excused?.untouched === true || (excused?.once === true && judgedOnce.has(excused)) || listedIn(STILL_INERT, panel, panel, section, control.label)?.untouched === true;
      }

      async function probePanel(panel: Panel, section: string, ref: ScopeRef, control: FoundControl, siblings: FoundControl[], depth = 0): Promise<Verdict> {
        const name = `${section} › ${control.label}`;
        progress(2, `  ${panel} › ${name} (${control.kind})`);
        const where = { type: panel, tab: panel, section, control: control.label, kind: control.kind };
        let excused = listedIn(EXCEPTIONS, panel, panel, section, control.label);
        // A row for the like controls of a list (a card for each template) leaves all but the first unpressed;
        // the first is judged as any other.
        if (excused?.once && !judgedOnce.has(excused)) {
          judgedOnce.add(excused);
          excused = undefined;
        }
        const once = excused?.once === true;
        const inert = listedIn(STILL_INERT, panel, panel, section, control.label);
        const opens = listedIn(NEW_DOCUMENT, panel, panel, section, control.label);
        if (excused?.untouched || once || inert?.untouched || control.disabled) {
          const verdict: Verdict = excused ? 'excused' : inert ? 'still inert' : 'disabled';
          findings.push({ ...where, did: '', verdict, undone: true, listed: inert !== undefined, note: (excused ?? inert)?.reason });
          return verdict;
        }
        const preferences = await census((c) => c.preferences(), null);
        const begun = await census((c, { ref, index, times, depth }) => c.begin(ref, index, times, depth, true), { ref, index: control.index, times, depth });
        let { did } = begun;
        // A job it started against a stand-in service is cancelled, and judged by what it leaves.
        const cancel = serving ? begun.controls.find((c) => c.kind === 'button' && !c.disabled && CANCELS.test(c.label) && !siblings.some((s) => s.label === c.label)) : undefined;
        if (cancel) await cancelled({ type: panel, tab: panel, section: name, control: cancel.label, kind: cancel.kind }, `${panel} › ${name} › ${cancel.label}`, ref, cancel, { key: begun.keyBefore, labels: siblings.map((c) => c.label) });
        let picture = begun.picture || begun.overTime;
        const preferred = (await census((c) => c.preferences(), null)) !== preferences;
        let sound = false;
        const soundAfter = !picture && begun.changed ? await soundNow(begun.key) : null;
        // What an edit brought up (a preset's strength once it is applied) is judged in its state, once per section.
        // (Not for a toggle, whose label changes as it is pressed: "Mute track" becomes "Unmute track".)
        if (depth === 0 && begun.changed && begun.controls.some((c) => c.label === control.label)) {
          const newcomers = broughtUp(siblings, begun.controls).filter((c) => !explored.has(`${panel}/${section}/${c.kind}/${c.label}`));
          for (const c of newcomers) explored.add(`${panel}/${section}/${c.kind}/${c.label}`);
          for (const newcomer of newcomers) {
            let fresh = await census((c, ref) => c.settledControls(ref), ref);
            let again = foundAgain(fresh, newcomer);
            if (!again) {
              // Put away by a newcomer judged before it: the change is undone and made again (see the inspector's).
              const back = await census((c, { ref, times, depth }) => c.finish(ref, null, times, depth), { ref, times, depth });
              if (!back.projectBack || !back.pictureBack) faults.push(`${panel} › ${name}: one undo did not bring back the ${back.projectBack ? 'picture' : 'project'} of before (${did}) ${back.difference}`);
              await census((c, { ref, index, times, depth }) => c.begin(ref, index, times, depth, true), { ref, index: control.index, times, depth });
              fresh = await census((c, ref) => c.settledControls(ref), ref);
              again = foundAgain(fresh, newcomer);
            }
            if (again) await probePanel(panel, `${section} › ${control.label}`, ref, again, fresh, 1);
            else faults.push(`${panel} › ${section} › ${control.label} › ${newcomer.label}: brought up by "${control.label}", then not shown when it was to be judged`);
          }
        }
        // A value that only stages what a button beside it applies ("Apply") is judged by that button. A
        // choice that brings up a form (a template's fields) has its fields filled first, as a user does,
        // and is judged by the form's button.
        if (!picture && !begun.changed && !preferred && depth === 0) {
          const fields = begun.controls.filter((c) => c.kind === 'text' && !c.disabled && !siblings.some((s) => s.label === c.label && s.kind === c.kind));
          for (const field of fields) await census((c, { ref, index }) => c.act(ref, index), { ref, index: field.index });
          const shown = fields.length > 0 ? await census((c, ref) => c.settledControls(ref), ref) : begun.controls;
          const apply = shown.find((c) => c.kind === 'button' && !c.disabled && c.label !== control.label && APPLIES.test(c.label));
          if (apply) {
            if (fields.length > 0) did += ` (its fields filled: ${fields.map((f) => `"${f.label}"`).join(', ')})`;
            const applied = await probePanel(panel, `${section} › ${control.label}`, ref, apply, shown, 1);
            picture = applied === 'picture';
            sound = applied === 'sound';
            if (picture || sound) did += ` (through "${apply.label}")`;
          }
        }
        const finished = await census((c, { ref, times, depth }) => c.finish(ref, null, times, depth), { ref, times, depth });
        picture ||= finished.overTime;
        // What opens another document is not undone: the census's project is built again after it.
        const opened = opens !== undefined && begun.changed;
        const undone = opened || (finished.projectBack && finished.pictureBack);
        if (!undone && !inert) faults.push(`${panel} › ${name}: one undo did not bring back the ${finished.projectBack ? 'picture' : 'project'} of before (${did}) ${finished.difference}`);
        if (soundAfter && !picture && !opened) sound ||= soundsDiffer(soundAfter, await soundNow(begun.keyBefore));
        const data = (begun.saved || preferred) && listedIn(DATA_CONTROLS, panel, panel, section, control.label);
        let verdict: Verdict;
        if (picture) verdict = 'picture';
        else if (sound) verdict = 'sound';
        else if (data) verdict = 'data';
        else if (excused) verdict = 'excused';
        else if (inert) verdict = 'still inert';
        else {
          verdict = 'INERT';
          faults.push(`${panel} › ${name}: changes no pixel, no sound${begun.changed ? ' (the project changed)' : preferred ? ' (a preference changed)' : ' and not the project'} (${did})`);
        }
        findings.push({ ...where, did, verdict, undone, listed: inert !== undefined, note: [excused?.reason ?? inert?.reason ?? (data ? data.reason : '') ?? '', opened ? opens.reason : '', undone ? '' : `undo failed: ${finished.projectBack ? 'the picture differs' : finished.difference}`].filter(Boolean).join('; ') || undefined });
        if (!undone || opened) {
          await buildPanelsProject(cameras);
          await seek(times[0]!);
          await census((c) => c.steady(), null);
        }
        return verdict;
      }
    }

    return { runCensus, runPanels, end: () => standIns?.close() };
  }

  /**
   * The sections each kind of clip shows ("tab/section id") with the names of their controls, known once
   * its census has listed them; null: not listed (its census failed first, or this run leaves it out).
   */
  type SectionsListed = ReadonlyMap<string, ReadonlySet<string>> | null;
  const listedSections = new Map<ClipType, { listed: Promise<SectionsListed>; list(sections: SectionsListed): void }>();
  const sectionsOf = (type: ClipType) => {
    let entry = listedSections.get(type);
    if (!entry) {
      let list!: (sections: SectionsListed) => void;
      const listed = new Promise<SectionsListed>((resolve) => (list = resolve));
      entry = { listed, list };
      listedSections.set(type, entry);
    }
    return entry;
  };

  /**
   * At most PAGES_AT_ONCE pages, each censusing one part at a time; a census waits for a page to be
   * free, in the order they asked. A page is kept for the next census once one ends well (the next
   * loads a project of its own and the census's hands afresh: an editor started again for each part
   * cost more than half the census on a small machine); one whose census failed is closed.
   */
  const waiting: ((page: AppPage | null) => void)[] = [];
  const idle: AppPage[] = [];
  let opened = 0;
  const takePage = async (): Promise<AppPage> => {
    let page = idle.pop() ?? null;
    if (!page && opened >= PAGES_AT_ONCE) page = await new Promise<AppPage | null>((resolve) => waiting.push(resolve));
    else if (!page) opened++;
    return page ?? timed('open a page (here)', openCensusPage);
  };
  /** Gives the page to the next census waiting, or keeps it; `null`: it was closed, the next opens one. */
  const givePage = (page: AppPage | null) => {
    const next = waiting.shift();
    if (next) next(page);
    else if (page) idle.push(page);
    else opened--;
  };
  afterAll(async () => {
    await Promise.all(idle.splice(0).map((page) => page.close()));
  });

  /** The census of one part, on a page it has to itself while it runs. */
  async function censusOf({ part, piece }: Unit): Promise<string[]> {
    const faults: string[] = [];
    let kept: AppPage | null = null;
    try {
      const page = await takePage();
      await page.evaluate(installCensus);
      // What the page says while the census runs, for a reader of the progress.
      let said = page.logs.length;
      let answered = true;
      const tell = PROGRESS >= 2 ? setInterval(() => {
        for (const line of page.logs.slice(said)) progress(2, `${part} page: ${line.slice(0, 400)}`);
        said = page.logs.length;
        if (!answered) progress(2, `${part} page: has not answered a call made 10 s ago`);
        else {
          answered = false;
          void page.evaluate(() => (window as unknown as PageWindow).__census?.phase ?? '').then(
            (phase) => {
              answered = true;
              progress(2, `${part} page: ${phase}`);
            },
            () => undefined,
          );
        }
      }, 10_000) : undefined;
      const started = performance.now();
      try {
        const { runCensus, runPanels, end } = session(page, faults);
        const type = part as ClipType;
        const group = PANEL_GROUPS[part as Panel];
        try {
          if (group) await runPanels(group);
          else await runCensus(type, piece);
        } finally {
          await end();
        }
        kept = page;
      } finally {
        clearInterval(tell);
        if (PROGRESS >= 1) {
          const inPage = await page.evaluate(() => (window as unknown as PageWindow).__census?.spent ?? {}).catch(() => ({}) as Record<string, number>);
          for (const [bucket, ms] of Object.entries(inPage)) spend(bucket, ms);
          progress(1, `${part}${piece === -1 ? '' : ` (${APART[part as ClipType]![piece]})`}: ${((performance.now() - started) / 1000).toFixed(1)} s; in the page: ${Object.entries(inPage).sort((x, y) => y[1] - x[1]).map(([bucket, ms]) => `${bucket} ${bucket.endsWith('(count)') ? ms : `${(ms / 1000).toFixed(1)} s`}`).join(', ')}`);
        }
        if (!kept) await page.close();
      }
    } finally {
      givePage(kept);
      // A census that ended before it listed its sections leaves the other kinds of clip to judge theirs.
      if (piece === -1 && (CENSUS_ORDER as readonly CensusedPart[]).includes(part)) sectionsOf(part as ClipType).list(null);
    }
    return faults;
  }

  // Every census starts at once, each on its own page: most of their time is spent waiting on pages,
  // pictures and exports, which they do side by side. Each case waits for its own census and reads
  // what it found; a case run again (after a lost page) runs its census afresh.
  const runs = new Map<CensusedPart, Promise<string[]>>();
  const caseOf = new Map<string, CensusedPart>();
  // The runner reads a hook's first argument as its fixtures, which must be a pattern: none are used.
  // eslint-disable-next-line no-empty-pattern
  beforeAll(({}, suite) => {
    // Only the cases this run runs (a name filter leaves the others out).
    const running = new Set(suite.tasks.filter((task) => task.mode === 'run').map((task) => caseOf.get(task.name)));
    // A kind of clip this run leaves out lists no sections: one sharing them censuses them itself.
    for (const type of CENSUS_ORDER) if (!running.has(type)) sectionsOf(type).list(null);
    // Each page asks for its turn in the order of UNITS.
    const started = UNITS.filter((unit) => running.has(unit.part)).map((unit) => ({ unit, run: censusOf(unit) }));
    for (const part of new Set(started.map(({ unit }) => unit.part))) {
      const run = Promise.all(started.filter(({ unit }) => unit.part === part).map(({ run }) => run)).then((found) => found.flat());
      // Read by its case; until then a failure is not one nobody handles.
      run.catch(() => undefined);
      runs.set(part, run);
    }
  });
  const faultsOf = (part: CensusedPart) => {
    const run = runs.get(part) ?? Promise.all(UNITS.filter((unit) => unit.part === part).map(censusOf)).then((found) => found.flat());
    runs.delete(part);
    return run;
  };

  // One case for each kind of clip; its budget is one only a hang reaches: the census waits on the
  // pictures and sounds themselves, however slow the machine.
  for (const type of CENSUS_ORDER) {
    const name = `${type}: every control of every tab changes the picture, the sound or the saved project, and undo takes it back`;
    caseOf.set(name, type);
    it(name, async () => {
      const faults = await faultsOf(type);
      expect(faults, faults.join('\n')).toEqual([]);
    }, 1_200_000);
  }

  for (const [part, name] of [
    ['mixer', 'the mixer, the track headers, the menu, the stage, the shortcuts and the settings: every control changes the picture, the sound or the saved data, and undo takes it back'],
    ['ai tools', 'the AI tools and the subtitle inspector: every control changes the picture, the sound or the saved project, and undo takes it back'],
  ] as const) {
    caseOf.set(name, part);
    it(name, async () => {
      const faults = await faultsOf(part);
      expect(faults, faults.join('\n')).toEqual([]);
    }, 1_200_000);
  }
});
