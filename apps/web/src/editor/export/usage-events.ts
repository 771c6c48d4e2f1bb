/**
 * The usage-event hook: `track(eventName, properties)` keeps the last events in memory and hands
 * each to the sink a user's own service installs, where there is one. Nothing is sent anywhere by
 * itself; without a sink an event only stays in the page's short list.
 */

export type UsageProperties = Readonly<Record<string, string | number | boolean>>;
export type UsageSink = (eventName: string, properties: UsageProperties) => void;

export interface UsageEvent {
  eventName: string;
  properties: UsageProperties;
  at: number;
}

/** How many events the page keeps. */
export const USAGE_EVENTS_KEPT = 50;

const kept: UsageEvent[] = [];
let sink: UsageSink | null = null;

export function track(eventName: string, properties: UsageProperties = {}): void {
  kept.push({ eventName, properties: { ...properties }, at: Date.now() });
  if (kept.length > USAGE_EVENTS_KEPT) kept.splice(0, kept.length - USAGE_EVENTS_KEPT);
  try {
    sink?.(eventName, properties);
  } catch (error) {
    // A failing sink never stops what reported the event.
    console.warn('[Usage] The usage sink failed:', error);
  }
}

/** Installs the sink of a user's own usage service (null removes it). */
export function setUsageSink(next: UsageSink | null): void {
  sink = next;
}

/** The events kept in this page, oldest first. */
export function recentUsageEvents(): readonly UsageEvent[] {
  return [...kept];
}
