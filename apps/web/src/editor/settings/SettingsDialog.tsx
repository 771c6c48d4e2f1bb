/** The editor's one settings window: the "General" and "API Keys" tabs; open state lives in the settings store. */
import { KeyRound, Settings } from 'lucide-react';
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle, mergeClassNames } from '@/ui';
import { useSettingsStore, type SettingsTab } from '@/services/settings/settings-store';
import { GeneralSettingsTab } from './GeneralSettingsTab';
import { ApiKeysTab } from './ApiKeysTab';

const TABS: { id: SettingsTab; label: string; icon: typeof Settings }[] = [
  { id: 'general', label: 'General', icon: Settings },
  { id: 'api-keys', label: 'API Keys', icon: KeyRound },
];

export function SettingsDialog() {
  const open = useSettingsStore((state) => state.settingsOpen);
  const tab = useSettingsStore((state) => state.settingsTab);
  const openSettings = useSettingsStore((state) => state.openSettings);
  const closeSettings = useSettingsStore((state) => state.closeSettings);
  return (
    <Dialog open={open} onOpenChange={(next) => !next && closeSettings()}>
      <DialogContent className="flex max-h-[85vh] max-w-xl flex-col" data-testid="settings-dialog">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Settings size={16} aria-hidden /> Settings
          </DialogTitle>
          <DialogDescription>Configure preferences and manage API keys for external services.</DialogDescription>
        </DialogHeader>
        <div role="tablist" aria-label="Settings" className="flex gap-1 border-b border-border">
          {TABS.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              role="tab"
              id={`settings-tab-${id}`}
              aria-selected={tab === id}
              aria-controls={`settings-tabpanel-${id}`}
              onClick={() => openSettings(id)}
              className={mergeClassNames('flex items-center gap-1.5 border-b-2 px-3 py-1.5 text-xs', tab === id ? 'border-primary text-text-primary' : 'border-transparent text-text-muted hover:text-text-primary')}
            >
              <Icon size={13} aria-hidden /> {label}
            </button>
          ))}
        </div>
        <div role="tabpanel" id={`settings-tabpanel-${tab}`} aria-labelledby={`settings-tab-${tab}`} className="min-h-0 flex-1 overflow-y-auto pr-1">
          {tab === 'general' ? <GeneralSettingsTab /> : <ApiKeysTab />}
        </div>
      </DialogContent>
    </Dialog>
  );
}
