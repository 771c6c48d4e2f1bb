// Key presses that a view has taken for itself, so that the application root leaves them alone.
const claimed = new WeakSet<Event>();

export function claimKeyEvent(event: Event): void {
  claimed.add(event);
}

export function isKeyEventClaimed(event: Event): boolean {
  return claimed.has(event);
}
