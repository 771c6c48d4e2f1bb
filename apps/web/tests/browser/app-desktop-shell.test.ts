// The desktop shell with the embedded front end under a private Xvfb display: the window shows the
// splash and then the editor. Screenshots are kept in test-results/app-desktop-shell/.
// Needs the shell built over the current front end (`make shell`, or VEXMOOR_SHELL_BINARY), Xvfb and
// ImageMagick's `import`/`convert`; without them the case is skipped. It starts the shell itself, so it
// runs in the Chromium pass of the browser tests only.
import { afterAll, describe, expect, it } from 'vitest';
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, WEB_ROOT } from './harness';

const REPO_ROOT = path.resolve(WEB_ROOT, '../..');
const SHELL = process.env.VEXMOOR_SHELL_BINARY ?? path.join(REPO_ROOT, process.env.BUILD ?? 'build', 'src', 'vexmoor-editor');
const OUTPUT = path.join(WEB_ROOT, 'test-results', 'app-desktop-shell');
const WIDTH = 1280;
const HEIGHT = 1024;

function hasTool(name: string): boolean {
  return spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
}

const available = ENGINE === 'chromium' && fs.existsSync(SHELL) && ['Xvfb', 'import', 'convert'].every(hasTool);

interface Frame {
  file: string;
  red: number;
  dark: boolean;
  light: boolean;
}

/** Counts the splash's red pixels and whether the picture is mostly dark or mostly light. */
function analyse(file: string): Frame {
  const raw = spawnSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: WIDTH * HEIGHT * 4 }).stdout as Buffer;
  let red = 0;
  let darkPixels = 0;
  let lightPixels = 0;
  for (let i = 0; i + 2 < raw.length; i += 3) {
    const r = raw[i]!;
    const g = raw[i + 1]!;
    const b = raw[i + 2]!;
    if (r > 180 && g < 90 && b < 90) red++;
    const luma = 0.299 * r + 0.587 * g + 0.114 * b;
    if (luma < 40) darkPixels++;
    else if (luma > 200) lightPixels++;
  }
  const total = raw.length / 3 || 1;
  return { file, red, dark: darkPixels / total > 0.8, light: lightPixels / total > 0.5 };
}

/**
 * Starts Xvfb on a display number it picks itself; resolves once the server accepts connections
 * (it writes the number to the given descriptor only then), so the shell never races its start-up.
 */
function startXvfb(): Promise<{ server: ChildProcess; display: number }> {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${WIDTH}x${HEIGHT}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  return new Promise((resolve, reject) => {
    let written = '';
    let errors = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start within 10 s\n${errors}`)), 10_000);
    server.stderr?.on('data', (chunk: Buffer) => (errors += chunk.toString()));
    (server.stdio[3] as NodeJS.ReadableStream).on('data', (chunk: Buffer) => {
      written += chunk.toString();
      if (!written.includes('\n')) return;
      clearTimeout(timer);
      resolve({ server, display: Number.parseInt(written, 10) });
    });
    server.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended with code ${code}\n${errors}`));
    });
  });
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function stop(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
  await exited;
  clearTimeout(timer);
}

describe.skipIf(!available)('desktop shell with the embedded front end', () => {
  let xvfb: ChildProcess | undefined;
  let shell: ChildProcess | undefined;
  let profile: string | undefined;

  afterAll(async () => {
    await stop(shell);
    await stop(xvfb);
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  });

  it('shows the splash and then the editor', async () => {
    const started = await startXvfb();
    xvfb = started.server;
    const display = started.display;

    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-shell-profile-'));
    const env: NodeJS.ProcessEnv = { ...process.env, DISPLAY: `:${display}`, USERPROFILE: profile };
    delete env.LOCALAPPDATA;
    let output = '';
    shell = spawn(SHELL, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    shell.stdout?.on('data', (chunk: Buffer) => (output += chunk.toString()));
    shell.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()));

    fs.rmSync(OUTPUT, { recursive: true, force: true });
    fs.mkdirSync(OUTPUT, { recursive: true });
    const frames: Frame[] = [];
    let splash: Frame | undefined;
    let editor: Frame | undefined;
    const deadline = Date.now() + 90_000;
    for (let n = 0; Date.now() < deadline && !editor; n++) {
      const file = path.join(OUTPUT, `frame-${String(n).padStart(3, '0')}.png`);
      spawnSync('import', ['-display', `:${display}`, '-window', 'root', file]);
      if (!fs.existsSync(file)) continue;
      const frame = analyse(file);
      frames.push(frame);
      if (!splash && frame.dark && frame.red > 3000) splash = frame;
      // After the splash: a dark window holding still (the splash is animated) with less red than the
      // splash, only the editor's accents (its Export and Import buttons, the playhead).
      else if (splash && frame.dark && frame.red > 0 && frame.red < splash.red * 0.85) {
        const previous = frames[frames.length - 2];
        if (previous && previous !== splash && previous.dark && previous.red === frame.red) editor = frame;
      }
      if (shell.exitCode !== null) break;
      await sleep(250);
    }
    if (splash) fs.copyFileSync(splash.file, path.join(OUTPUT, 'splash.png'));
    if (editor) fs.copyFileSync(editor.file, path.join(OUTPUT, 'editor.png'));
    const summary = frames.map((f) => `${path.basename(f.file)} red=${f.red} dark=${f.dark} light=${f.light}`).join('\n');
    fs.writeFileSync(path.join(OUTPUT, 'frames.txt'), summary + '\n\n' + output);

    if (shell.exitCode !== null) {
      // Said in a short message: a long one is cut from the test log before the line that matters.
      const lastWords = output.trim().split('\n').slice(-3).join(' | ');
      throw new Error(`the shell ended with code ${shell.exitCode}: ${lastWords}`);
    }
    expect(splash, summary).toBeDefined();
    expect(editor, summary).toBeDefined();
    expect(editor!.red, summary).toBeGreaterThan(0);
  }, 150_000);
});
