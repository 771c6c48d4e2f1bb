/**
 * The editor's keyboard shortcuts while the workspace is mounted: every bound command's key on the
 * shortcut manager, which listens on the window, and the open state of the shortcuts dialog.
 */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { shortcutManager } from '@/services/shortcuts/shortcut-manager';
import { bindCommandKeys, provideShortcutsDialog } from '@/state/commands';

export function useKeyboardShortcuts() {
  const [showShortcutsOverlay, setShowShortcutsOverlay] = useState(false);

  useEffect(() => {
    const unbind = bindCommandKeys();
    const withdraw = provideShortcutsDialog(() => setShowShortcutsOverlay(true));
    shortcutManager.startListening();
    return () => {
      unbind();
      withdraw();
      shortcutManager.stopListening();
    };
  }, []);

  return { showShortcutsOverlay, setShowShortcutsOverlay };
}

const subscribe = (listener: () => void) => shortcutManager.subscribe(listener);
const revision = () => shortcutManager.revision;

/** Renders the caller again whenever a key binding changes, so the keys it shows stay the ones that work. */
export function useKeyBindings(): void {
  useSyncExternalStore(subscribe, revision);
}
