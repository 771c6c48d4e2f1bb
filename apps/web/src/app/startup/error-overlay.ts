// Full-screen overlay that receives every uncaught error and unhandled rejection of the page.
export const ERROR_OVERLAY_ID = '_err';

function overlayElement(): HTMLElement {
  const existing = document.getElementById(ERROR_OVERLAY_ID);
  if (existing) return existing;
  const pre = document.createElement('pre');
  pre.id = ERROR_OVERLAY_ID;
  Object.assign(pre.style, {
    position: 'fixed',
    top: '0',
    left: '0',
    right: '0',
    bottom: '0',
    zIndex: '99999',
    background: '#0a0a0f',
    color: '#ef4444',
    padding: '40px',
    font: '14px/1.5 monospace',
    whiteSpace: 'pre-wrap',
    overflow: 'auto',
    margin: '0',
  } satisfies Partial<CSSStyleDeclaration>);
  document.body.appendChild(pre);
  return pre;
}

export function appendErrorLine(message: string, error?: unknown): void {
  const stack = error instanceof Error || (typeof error === 'object' && error !== null) ? (error as { stack?: unknown }).stack : undefined;
  const text = typeof stack === 'string' && stack ? stack : message;
  overlayElement().textContent += `[ERROR] ${text}\n`;
}

export function installErrorOverlay(target: Window = window): void {
  target.onerror = (message, _source, _line, _column, error) => {
    appendErrorLine(typeof message === 'string' ? message : String(message), error);
    return true;
  };
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    const message =
      typeof reason === 'object' && reason !== null && typeof (reason as { message?: unknown }).message === 'string'
        ? (reason as { message: string }).message
        : String(reason);
    target.onerror?.(message, '', 0, 0, reason as Error);
  });
}
