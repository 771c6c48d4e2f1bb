/**
 * A yes/no question to the user that is always awaited. In the desktop shell the question goes to
 * its native dialog, whose answer arrives later; in a plain browser it is the page's own confirm.
 * A bare `if (confirm(…))` would see the shell's pending answer as "yes" and go ahead unasked.
 */
interface ShellDialog {
  confirm(message: string, options?: { title?: string; kind?: string }): Promise<boolean>;
}

function shellDialog(): ShellDialog | undefined {
  const dialog = (globalThis as { __VEXMOOR__?: { dialog?: Partial<ShellDialog> } }).__VEXMOOR__?.dialog;
  return typeof dialog?.confirm === 'function' ? (dialog as ShellDialog) : undefined;
}

export async function askConfirmation(message: string, title?: string): Promise<boolean> {
  const shell = shellDialog();
  if (shell) return (await shell.confirm(message, title ? { title, kind: 'warning' } : { kind: 'warning' })) === true;
  const answer: unknown = await (window.confirm(message) as unknown as boolean | Promise<boolean>);
  return answer === true;
}
