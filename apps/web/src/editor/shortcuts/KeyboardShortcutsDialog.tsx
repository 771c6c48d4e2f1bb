/**
 * The "Keyboard Shortcuts" dialog: every action with its key, a search and a category filter,
 * recording a new key for an action, resetting one or all bindings and applying a preset. It works
 * on the one shortcut manager; its list is re-read after each change it makes.
 */
import { useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { Check, ChevronDown, Keyboard, RotateCcw, Search } from 'lucide-react';
import { askConfirmation, Dialog, DialogContent, DialogDescription, DialogTitle, Input, mergeClassNames } from '@/ui';
import { comboOfKeyEvent, formatKeyCombo, parseKeyCombo, shortcutManager, type ShortcutDefinition } from '@/services/shortcuts/shortcut-manager';

export interface KeyboardShortcutsDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

/** The definitions a search text and a category filter leave, grouped by category in list order. */
export function groupShortcuts(list: readonly ShortcutDefinition[], search: string, category: string) {
  const needle = search.trim().toLowerCase();
  const shown = list.filter(
    (definition) =>
      (category === 'all' || definition.category === category) &&
      (!needle || definition.name.toLowerCase().includes(needle) || definition.description.toLowerCase().includes(needle)),
  );
  const groups = new Map<string, ShortcutDefinition[]>();
  for (const definition of shown) groups.set(definition.category, [...(groups.get(definition.category) ?? []), definition]);
  return [...groups.entries()].map(([id, definitions]) => ({ id, definitions }));
}

function KeyCap({ combination }: { combination: string }) {
  return <span className="font-mono">{formatKeyCombo(parseKeyCombo(combination))}</span>;
}

/**
 * The message box shown when a recorded key is already taken: it names the action that holds the
 * key. Closing it (or "Choose a Different Key") goes back to recording; "Swap Keys" gives the key
 * to the recorded action and that action's old key to the one that held it.
 */
function ConflictBox({
  holder,
  combination,
  recordedKey,
  onChooseAnother,
  onSwap,
  returnFocus,
}: {
  holder: string;
  combination: string;
  recordedKey: string;
  onChooseAnother(): void;
  onSwap(): void;
  /** Gives the focus back to the recorder, so the next key pressed is recorded. */
  returnFocus(): void;
}) {
  const key = formatKeyCombo(parseKeyCombo(combination));
  const old = recordedKey ? formatKeyCombo(parseKeyCombo(recordedKey)) : '';
  return (
    <Dialog open onOpenChange={(open) => !open && onChooseAnother()}>
      <DialogContent
        role="alertdialog"
        hideCloseButton
        className="max-w-sm gap-3 p-4"
        data-testid="shortcut-conflict"
        onCloseAutoFocus={(event) => {
          event.preventDefault();
          returnFocus();
        }}
      >
        <DialogTitle className="text-sm">Shortcut in use</DialogTitle>
        <DialogDescription className="text-xs text-text-secondary">{`This shortcut conflicts with "${holder}". Choose a different key.`}</DialogDescription>
        <div className="flex justify-end gap-2 text-xs">
          <button type="button" onClick={onSwap} className="rounded border border-border px-2 py-1 hover:bg-white/5" title={old ? `${key} for this action, ${old} for "${holder}"` : undefined}>
            Swap Keys
          </button>
          <button type="button" autoFocus onClick={onChooseAnother} className="rounded bg-primary px-2 py-1 text-white">
            Choose a Different Key
          </button>
        </div>
      </DialogContent>
    </Dialog>
  );
}

export function KeyboardShortcutsDialog({ isOpen, onClose }: KeyboardShortcutsDialogProps) {
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('all');
  const [list, setList] = useState(() => shortcutManager.getAllShortcuts());
  const [recording, setRecording] = useState<string | null>(null);
  /** The key pressed and the action that already holds it, while the message box about it is open. */
  const [conflict, setConflict] = useState<{ combination: string; holder: ShortcutDefinition } | null>(null);
  const [presetMenuOpen, setPresetMenuOpen] = useState(false);
  const recorderRef = useRef<HTMLInputElement>(null);
  const [preset, setPreset] = useState(() => shortcutManager.getActivePreset());
  const presets = useMemo(() => shortcutManager.getPresets(), []);
  const groups = useMemo(() => groupShortcuts(list, search, category), [list, search, category]);

  const refresh = () => setList(shortcutManager.getAllShortcuts());
  const stopRecording = () => {
    setRecording(null);
    setConflict(null);
  };

  const onRecordKey = (id: string) => (event: ReactKeyboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    event.stopPropagation();
    if (event.key === 'Escape') {
      stopRecording();
      return;
    }
    const combination = comboOfKeyEvent(event);
    if (!combination) return;
    const other = shortcutManager.findConflict(combination, id);
    if (other) {
      setConflict({ combination, holder: other });
      return;
    }
    shortcutManager.setShortcut(id, combination);
    refresh();
    stopRecording();
  };

  /** The key goes to the recorded action and the action that held it takes the recorded one's old key. */
  const swapKeys = () => {
    if (!conflict || !recording) return;
    shortcutManager.swapShortcuts(recording, conflict.holder.id);
    refresh();
    stopRecording();
  };

  const resetAll = async () => {
    if (!(await askConfirmation('Reset all shortcuts to defaults?'))) return;
    shortcutManager.resetAllShortcuts();
    refresh();
  };

  const choosePreset = (id: string) => {
    shortcutManager.applyPreset(id);
    refresh();
    setPreset(id);
    setPresetMenuOpen(false);
  };

  if (!isOpen) return null;
  const presetName = presets.find((entry) => entry.id === preset)?.name ?? 'Preset';

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent
        className="flex max-h-[80vh] max-w-3xl flex-col gap-3 p-5"
        data-testid="keyboard-shortcuts-dialog"
        aria-describedby={undefined}
        onEscapeKeyDown={(event) => {
          event.preventDefault();
          if (recording) stopRecording();
          else onClose();
        }}
      >
        <DialogTitle className="flex items-center gap-2 text-base">
          <Keyboard size={18} aria-hidden /> Keyboard Shortcuts
        </DialogTitle>

        <div className="flex items-center gap-2">
          <div className="relative flex-1">
            <Search size={14} className="absolute left-2 top-1/2 -translate-y-1/2 text-text-muted" aria-hidden />
            <Input value={search} onChange={(event) => setSearch(event.target.value)} placeholder="Search shortcuts..." className="h-8 pl-7 text-xs" />
          </div>
          <div className="relative">
            <button
              type="button"
              className="flex h-8 items-center gap-1 rounded border border-border px-2 text-xs hover:bg-white/5"
              onClick={() => setPresetMenuOpen((open) => !open)}
              aria-expanded={presetMenuOpen}
              data-testid="shortcut-preset-button"
            >
              {presetName} <ChevronDown size={12} aria-hidden />
            </button>
            {presetMenuOpen && (
              <div className="absolute right-0 top-9 z-10 w-64 rounded border border-border bg-background-elevated p-1 shadow-lg" role="menu">
                {presets.map((entry) => (
                  <button
                    key={entry.id}
                    type="button"
                    role="menuitem"
                    onClick={() => choosePreset(entry.id)}
                    className={mergeClassNames('flex w-full flex-col items-start rounded px-2 py-1.5 text-left hover:bg-white/5', entry.id === preset && 'bg-primary/15 text-primary')}
                  >
                    <span className="flex items-center gap-1 text-xs font-medium">
                      {entry.name} {entry.id === preset && <Check size={12} aria-hidden />}
                    </span>
                    <span className="text-[11px] text-text-muted">{entry.description}</span>
                  </button>
                ))}
              </div>
            )}
          </div>
          <button type="button" onClick={resetAll} className="flex h-8 items-center gap-1 rounded border border-border px-2 text-xs hover:bg-white/5">
            <RotateCcw size={12} aria-hidden /> Reset All
          </button>
        </div>

        <div className="flex gap-1 overflow-x-auto pb-1">
          {[{ id: 'all', name: 'All' }, ...shortcutManager.getCategories().map((id) => ({ id, name: shortcutManager.getCategoryName(id) }))].map((entry) => (
            <button
              key={entry.id}
              type="button"
              onClick={() => setCategory(entry.id)}
              aria-pressed={category === entry.id}
              className={mergeClassNames('whitespace-nowrap rounded px-2 py-1 text-xs', category === entry.id ? 'bg-primary text-white' : 'text-text-secondary hover:bg-white/5')}
            >
              {entry.name}
            </button>
          ))}
        </div>

        <div className="min-h-0 flex-1 overflow-y-auto pr-1">
          {groups.length === 0 ? (
            <div className="flex flex-col items-center gap-2 py-10 text-text-muted">
              <Keyboard size={40} aria-hidden />
              <span className="text-sm">No shortcuts found</span>
            </div>
          ) : (
            groups.map((group) => (
              <section key={group.id} className="mb-3">
                <h3 className="mb-1 text-[11px] font-semibold uppercase tracking-wide text-text-muted">{shortcutManager.getCategoryName(group.id)}</h3>
                {group.definitions.map((definition) => (
                  <div key={definition.id} className="group flex items-center justify-between rounded px-2 py-1.5 hover:bg-white/5" data-testid={`shortcut-row-${definition.id}`}>
                    <div className="min-w-0">
                      <div className="text-xs font-medium">{definition.name}</div>
                      <div className="text-[11px] text-text-muted">{definition.description}</div>
                    </div>
                    <div className="flex items-center gap-1">
                      {definition.currentKey !== definition.defaultKey && (
                        <button
                          type="button"
                          title="Reset to default"
                          className="rounded p-1 text-text-muted opacity-0 hover:text-text-primary group-hover:opacity-100"
                          onClick={() => {
                            shortcutManager.resetShortcut(definition.id);
                            refresh();
                          }}
                        >
                          <RotateCcw size={12} aria-hidden />
                        </button>
                      )}
                      {recording === definition.id ? (
                        <input
                          ref={recorderRef}
                          autoFocus
                          readOnly
                          placeholder="Press keys..."
                          onKeyDown={onRecordKey(definition.id)}
                          className="h-7 w-28 rounded border border-primary bg-background px-2 text-center text-xs outline-none"
                          data-testid="shortcut-recorder"
                        />
                      ) : (
                        <button
                          type="button"
                          onClick={() => {
                            setConflict(null);
                            setRecording(definition.id);
                          }}
                          className="h-7 min-w-12 rounded border border-border bg-background-elevated px-2 text-xs hover:border-primary"
                          data-testid={`shortcut-key-${definition.id}`}
                        >
                          <KeyCap combination={definition.currentKey} />
                        </button>
                      )}
                    </div>
                  </div>
                ))}
              </section>
            ))
          )}
        </div>

        {conflict && recording && (
          <ConflictBox
            holder={conflict.holder.name}
            combination={conflict.combination}
            recordedKey={shortcutManager.getShortcut(recording)?.currentKey ?? ''}
            onChooseAnother={() => setConflict(null)}
            onSwap={swapKeys}
            returnFocus={() => recorderRef.current?.focus()}
          />
        )}

        <p className="text-center text-[11px] text-text-muted">
          Click a shortcut key to customize • Press <kbd className="rounded border border-border px-1 font-mono">?</kbd> to toggle this overlay
        </p>
      </DialogContent>
    </Dialog>
  );
}
