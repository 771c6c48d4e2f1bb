/**
 * The desktop shell's command channel, when the page runs inside the shell: the one place that looks
 * for it, so every caller feature-tests the same thing (the channel's presence, never the engine's name).
 */
export type ShellInvoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export function shellInvoke(): ShellInvoke | null {
  const invoke = (globalThis as { __VEXMOOR__?: { core?: { invoke?: ShellInvoke } } }).__VEXMOOR__?.core?.invoke;
  return typeof invoke === 'function' ? invoke : null;
}
