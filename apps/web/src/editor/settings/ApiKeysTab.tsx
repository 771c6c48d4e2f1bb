/**
 * The "API Keys" tab: sets up, unlocks, changes and locks the key vault, and adds, reveals (the
 * last four characters only) and deletes the keys of the outside services. A key passes through
 * this tab once, on its way into the vault; the tab never holds it afterwards.
 */
import { useCallback, useEffect, useState } from 'react';
import { ExternalLink, Eye, EyeOff, KeyRound, Lock, Plus, ShieldCheck, Trash2 } from 'lucide-react';
import { Button, Input, askConfirmation, toast } from '@/ui';
import {
  deleteSecret,
  getSecret,
  isMasterPasswordConfigured,
  isVaultUnlocked,
  listSecrets,
  lockVault,
  resetSecureStorage,
  setupMasterPassword,
  storeSecret,
  unlockVault,
  changeMasterPassword,
  type VaultSecretInfo,
} from '@/services/settings/key-vault';
import { API_KEY_PROVIDERS, providerById, useSettingsStore } from '@/services/settings/settings-store';
import { MasterPasswordDialog, type MasterPasswordMode } from './MasterPasswordDialog';

export const HIDDEN_KEY = '•'.repeat(32);

/** 32 bullets whose last four are the key's last four characters (all bullets for a short key). */
export function maskKey(key: string): string {
  return key.length <= 4 ? HIDDEN_KEY : '•'.repeat(28) + key.slice(-4);
}

const message = (error: unknown) => (error instanceof Error && error.message ? error.message : 'Unknown error');

/** Where keys go, said plainly: they are sent with each request to their service. */
export const KEY_STORAGE_TEXT =
  'Set up a master password to encrypt and store your API keys on this computer. Keys are encrypted with AES-256-GCM; a key is decrypted only to be sent with a request to its own service (through the relay address you set for ElevenLabs, OpenAI and Anthropic; directly to KieAI).';

export function ApiKeysTab() {
  const [configured, setConfigured] = useState(false);
  const [unlocked, setUnlocked] = useState(false);
  const [dialogMode, setDialogMode] = useState<MasterPasswordMode | null>(null);
  const [stored, setStored] = useState<VaultSecretInfo[]>([]);
  const [adding, setAdding] = useState<string | null>(null);
  const [keyText, setKeyText] = useState('');
  const [masked, setMasked] = useState<Record<string, string>>({});
  const [shown, setShown] = useState<Record<string, boolean>>({});
  const addConfiguredService = useSettingsStore((state) => state.addConfiguredService);
  const removeConfiguredService = useSettingsStore((state) => state.removeConfiguredService);

  const refresh = useCallback(async () => {
    setConfigured(await isMasterPasswordConfigured());
    const open = isVaultUnlocked();
    setUnlocked(open);
    if (open) setStored(await listSecrets());
  }, []);

  useEffect(() => {
    void refresh().catch((error: unknown) => toast.error('Secure storage unavailable', message(error)));
  }, [refresh]);

  const submitPassword = async (password: string, newPassword?: string): Promise<boolean> => {
    if (dialogMode === 'setup') {
      await setupMasterPassword(password);
      setDialogMode(null);
      await refresh();
      toast.success('Master password set', 'Your API keys will be encrypted with AES-256-GCM.');
      return true;
    }
    if (dialogMode === 'unlock') {
      const ok = await unlockVault(password);
      if (ok) {
        setDialogMode(null);
        await refresh();
        toast.success('Session unlocked', 'You can now manage API keys.');
      }
      return ok;
    }
    if (dialogMode === 'change' && newPassword !== undefined) {
      const ok = await changeMasterPassword(password, newPassword);
      if (ok) {
        setDialogMode(null);
        await refresh();
        toast.success('Password changed', 'All keys have been re-encrypted.');
      }
      return ok;
    }
    return false;
  };

  const saveKey = async (id: string) => {
    const value = keyText.trim();
    const provider = providerById(id);
    if (!value || !provider) return;
    try {
      await storeSecret(id, provider.label, value);
      addConfiguredService(id);
      setKeyText('');
      setAdding(null);
      await refresh();
      toast.success(`${provider.label} key saved`, 'API key encrypted and stored.');
    } catch (error) {
      toast.error('Failed to save', message(error));
    }
  };

  const removeKey = async (id: string) => {
    try {
      await deleteSecret(id);
      removeConfiguredService(id);
      setMasked(({ [id]: _gone, ...rest }) => rest);
      await refresh();
      toast.success(`${providerById(id)?.label ?? id} key removed`);
    } catch (error) {
      toast.error('Failed to delete', message(error));
    }
  };

  const toggleShown = async (id: string) => {
    if (masked[id] !== undefined) {
      setShown((flags) => ({ ...flags, [id]: !flags[id] }));
      return;
    }
    try {
      const value = await getSecret(id);
      if (value === null) return;
      setMasked((forms) => ({ ...forms, [id]: maskKey(value) }));
      setShown((flags) => ({ ...flags, [id]: true }));
    } catch (error) {
      toast.error('Failed to decrypt', message(error));
    }
  };

  const lock = () => {
    lockVault();
    setUnlocked(false);
    setStored([]);
    setMasked({});
    setShown({});
  };

  const reset = async () => {
    const sure = await askConfirmation('Delete the master password and every stored API key? This cannot be undone.', 'Reset secure storage');
    if (!sure) return;
    try {
      await resetSecureStorage();
      for (const provider of API_KEY_PROVIDERS) removeConfiguredService(provider.id);
      setMasked({});
      setShown({});
      setStored([]);
      await refresh();
      toast.success('Secure storage reset', 'Set up a new master password to store keys again.');
    } catch (error) {
      toast.error('Failed to reset', message(error));
    }
  };

  const storedIds = new Set(stored.map((entry) => entry.id));
  const missing = API_KEY_PROVIDERS.filter((provider) => !storedIds.has(provider.id));
  const addingProvider = adding ? providerById(adding) : undefined;

  return (
    <div className="space-y-4 text-sm" data-testid="api-keys-tab">
      {!configured && (
        <div className="space-y-2 rounded border border-border p-4 text-center">
          <ShieldCheck className="mx-auto text-primary" size={28} aria-hidden />
          <h3 className="font-semibold">Secure API Key Storage</h3>
          <p className="text-xs text-text-muted">{KEY_STORAGE_TEXT}</p>
          <Button size="sm" onClick={() => setDialogMode('setup')}>
            Set Up Master Password
          </Button>
        </div>
      )}
      {configured && !unlocked && (
        <div className="space-y-2 rounded border border-border p-4 text-center">
          <Lock className="mx-auto text-text-muted" size={28} aria-hidden />
          <h3 className="font-semibold">Session Locked</h3>
          <p className="text-xs text-text-muted">Enter your master password to view and manage API keys.</p>
          <Button size="sm" onClick={() => setDialogMode('unlock')}>
            Unlock
          </Button>
          <p className="pt-2 text-[11px] text-text-muted">
            Forgot the password or locked out?{' '}
            <button type="button" className="underline hover:text-text-primary" onClick={() => void reset()}>
              Reset secure storage
            </button>
          </p>
        </div>
      )}
      {configured && unlocked && (
        <>
          <div className="flex items-center justify-between">
            <span className="flex items-center gap-1.5 text-xs text-text-secondary" data-testid="stored-key-count">
              <ShieldCheck size={14} className="text-primary" aria-hidden />
              {stored.length} {stored.length === 1 ? 'key' : 'keys'} stored
            </span>
            <div className="flex gap-1">
              <Button size="sm" variant="outline" className="h-7 text-xs" onClick={() => setDialogMode('change')}>
                Change Password
              </Button>
              <Button size="sm" variant="outline" className="h-7 text-xs" onClick={lock}>
                Lock
              </Button>
            </div>
          </div>
          {stored.map((entry) => {
            const provider = providerById(entry.id);
            const isShown = shown[entry.id] === true && masked[entry.id] !== undefined;
            return (
              <div key={entry.id} className="space-y-1 rounded border border-border p-3" data-testid={`stored-key-${entry.id}`}>
                <div className="flex items-center gap-2">
                  <KeyRound size={14} className="text-primary" aria-hidden />
                  <span className="font-medium">{provider?.label ?? entry.label}</span>
                  {provider && (
                    <a href={provider.docsUrl} target="_blank" rel="noopener noreferrer" className="text-text-muted hover:text-text-primary" aria-label={`${provider.label} documentation`}>
                      <ExternalLink size={12} />
                    </a>
                  )}
                  <span className="flex-1" />
                  <button type="button" title={isShown ? 'Hide key' : 'Show key'} aria-label={isShown ? 'Hide key' : 'Show key'} onClick={() => void toggleShown(entry.id)}>
                    {isShown ? <EyeOff size={14} /> : <Eye size={14} />}
                  </button>
                  <button type="button" title="Delete key" aria-label="Delete key" onClick={() => void removeKey(entry.id)}>
                    <Trash2 size={14} />
                  </button>
                </div>
                {provider && <p className="text-xs text-text-muted">{provider.description}</p>}
                <p className="font-mono text-xs" data-testid={`key-value-${entry.id}`}>
                  {isShown ? masked[entry.id] : HIDDEN_KEY}
                </p>
                <p className="text-[11px] text-text-muted">
                  Added {new Date(entry.createdAt).toLocaleDateString()} · Updated {new Date(entry.updatedAt).toLocaleDateString()}
                </p>
              </div>
            );
          })}
          {addingProvider ? (
            <form
              className="space-y-2 rounded border border-primary/40 p-3"
              onSubmit={(event) => {
                event.preventDefault();
                void saveKey(addingProvider.id);
              }}
            >
              <div className="flex items-center gap-1.5 text-xs font-medium">
                <Plus size={13} aria-hidden /> Add {addingProvider.label} Key
              </div>
              <Input type="password" autoComplete="off" placeholder="Paste your API key here" value={keyText} onChange={(event) => setKeyText(event.target.value)} autoFocus className="font-mono" />
              <div className="flex justify-end gap-2">
                <Button
                  type="button"
                  size="sm"
                  variant="outline"
                  onClick={() => {
                    setKeyText('');
                    setAdding(null);
                  }}
                >
                  Cancel
                </Button>
                <Button type="submit" size="sm" disabled={keyText.trim() === ''}>
                  Save Key
                </Button>
              </div>
            </form>
          ) : (
            missing.length > 0 && (
              <div className="space-y-1.5">
                <h4 className="text-xs font-semibold text-text-secondary">Add API Key</h4>
                {missing.map((provider) => (
                  <button
                    key={provider.id}
                    type="button"
                    className="flex w-full items-start gap-2 rounded border border-border p-2 text-left hover:bg-background-tertiary"
                    onClick={() => setAdding(provider.id)}
                    data-testid={`add-key-${provider.id}`}
                  >
                    <Plus size={14} className="mt-0.5 text-primary" aria-hidden />
                    <span>
                      <span className="block text-xs font-medium">{provider.label}</span>
                      <span className="block text-[11px] text-text-muted">{provider.description}</span>
                    </span>
                  </button>
                ))}
              </div>
            )
          )}
        </>
      )}
      {dialogMode && <MasterPasswordDialog isOpen mode={dialogMode} onClose={() => setDialogMode(null)} onSubmit={submitPassword} />}
    </div>
  );
}
