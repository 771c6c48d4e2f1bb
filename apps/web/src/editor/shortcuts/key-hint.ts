/** The key of a shortcut action as menus and tooltips show it, read from its current binding. */
import { shortcutManager } from '@/services/shortcuts/shortcut-manager';

export function keyHint(actionId: string): string {
  return shortcutManager.formatShortcut(actionId);
}
