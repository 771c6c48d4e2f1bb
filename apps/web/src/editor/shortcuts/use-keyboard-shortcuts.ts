/**
 * The editor's keyboard shortcuts while the workspace is mounted: one handler per action on the
 * shortcut manager, which listens on the window, and the open state of the shortcuts dialog.
 */
import { useEffect, useState } from 'react';
import { shortcutManager } from '@/services/shortcuts/shortcut-manager';
import { createShortcutHandlers } from '@/state/editor-shortcuts';

export function useKeyboardShortcuts() {
  const [showShortcutsOverlay, setShowShortcutsOverlay] = useState(false);

  useEffect(() => {
    const handlers = createShortcutHandlers(() => setShowShortcutsOverlay(true));
    const removers = Object.entries(handlers).map(([action, handler]) => shortcutManager.registerHandler(action, () => handler()));
    shortcutManager.startListening();
    return () => {
      for (const remove of removers) remove();
      shortcutManager.stopListening();
    };
  }, []);

  return { showShortcutsOverlay, setShowShortcutsOverlay };
}
