// Under Xvfb the shell's web process draws through Mesa's software rasteriser, which now and then
// crashes in one of the web process's drawing threads on a loaded machine (the kernel logs it as a
// segfault or a general protection fault "in swrast_dri.so"). The shell then reloads the page, and
// the case sees its page gone. That is the display stack failing, not the editor: the failure is
// named as such so that the retry policy gives the case its one more run.
import { spawnSync } from 'node:child_process';

/** The message a case fails with when its web process died in the software rasteriser. */
export const SOFTWARE_GL_LOST = "the web process was lost in the system's software GL rasteriser";

const CRASH_IN_SOFTWARE_GL = /(?:segfault|general protection|trap).*\bin (?:swrast_dri|kms_swrast_dri|libgallium[\w.-]*)\.so\b/;

/**
 * The kernel's line for a crash in the software rasteriser logged at or after `sinceMs` (epoch ms),
 * or null: none, or the kernel log cannot be read here (it takes the right to read it, which root
 * has). `lines` stands in for the kernel log in unit tests.
 */
export function softwareGlCrashSince(sinceMs: number, lines: readonly string[] | null = kernelLog()): string | null {
  for (const line of lines ?? []) {
    const stamp = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d),(\d+)([+-]\d\d:\d\d) (.*)$/.exec(line);
    if (!stamp) continue;
    const at = Date.parse(`${stamp[1]}.${stamp[2]!.slice(0, 3)}${stamp[3]}`);
    if (at >= sinceMs - 1_000 && CRASH_IN_SOFTWARE_GL.test(stamp[4]!)) return stamp[4]!;
  }
  return null;
}

function kernelLog(): string[] | null {
  const run = spawnSync('dmesg', ['--time-format=iso'], { encoding: 'utf8', timeout: 10_000 });
  return run.status === 0 ? run.stdout.split('\n') : null;
}

/** `error` renamed as the software rasteriser's loss when the kernel logged such a crash since `sinceMs`. */
export function asSoftwareGlLoss(error: Error, sinceMs: number, lines: readonly string[] | null = kernelLog()): Error {
  const crash = softwareGlCrashSince(sinceMs, lines);
  return crash ? new Error(`${SOFTWARE_GL_LOST} (kernel: ${crash})\n${error.message}`, { cause: error }) : error;
}
