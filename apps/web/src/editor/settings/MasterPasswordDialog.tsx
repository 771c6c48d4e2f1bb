/** The small modal in which the master password is typed: to set it up, to unlock, or to change it. */
import { useState } from 'react';
import { AlertCircle, Eye, EyeOff, Lock } from 'lucide-react';
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Input, Label } from '@/ui';
import { PBKDF2_ITERATIONS } from '@/services/settings/key-vault';

export type MasterPasswordMode = 'setup' | 'unlock' | 'change';

export interface MasterPasswordDialogProps {
  isOpen: boolean;
  onClose(): void;
  mode: MasterPasswordMode;
  onSubmit(password: string, newPassword?: string): Promise<boolean>;
}

const TITLES: Record<MasterPasswordMode, string> = { setup: 'Set Master Password', unlock: 'Unlock Settings', change: 'Change Master Password' };
const DESCRIPTIONS: Record<MasterPasswordMode, string> = {
  setup: 'Create a master password to encrypt your API keys. This password is never stored — only a verification hash is kept.',
  unlock: 'Enter your master password to access encrypted API keys.',
  change: 'Change your master password. All stored keys will be re-encrypted.',
};
const SUBMIT: Record<MasterPasswordMode, string> = { setup: 'Set Password', unlock: 'Unlock', change: 'Change Password' };

function PasswordField(props: { id: string; label: string; placeholder: string; value: string; onChange(value: string): void; shown: boolean; onToggle(): void; autoFocus?: boolean }) {
  return (
    <div className="space-y-1">
      <Label htmlFor={props.id}>{props.label}</Label>
      <div className="relative">
        <Input
          id={props.id}
          type={props.shown ? 'text' : 'password'}
          autoComplete="off"
          placeholder={props.placeholder}
          value={props.value}
          autoFocus={props.autoFocus}
          onChange={(event) => props.onChange(event.target.value)}
          className="pr-8"
        />
        <button type="button" className="absolute right-2 top-1/2 -translate-y-1/2 text-text-muted" aria-label={props.shown ? 'Hide password' : 'Show password'} onClick={props.onToggle}>
          {props.shown ? <EyeOff size={14} /> : <Eye size={14} />}
        </button>
      </div>
    </div>
  );
}

/** The validation error of the typed fields, or null when they may go to the vault. */
export function passwordInputError(mode: MasterPasswordMode, password: string, newPassword: string, confirmation: string): string | null {
  if (mode === 'setup') {
    if (password.length < 8) return 'Password must be at least 8 characters';
    if (password !== confirmation) return 'Passwords do not match';
  }
  if (mode === 'change') {
    if (newPassword.length < 8) return 'New password must be at least 8 characters';
    if (newPassword !== confirmation) return 'New passwords do not match';
  }
  return null;
}

export function MasterPasswordDialog({ isOpen, onClose, mode, onSubmit }: MasterPasswordDialogProps) {
  const [password, setPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [showFirst, setShowFirst] = useState(false);
  const [showNew, setShowNew] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const reset = () => {
    setPassword('');
    setNewPassword('');
    setConfirmation('');
    setShowFirst(false);
    setShowNew(false);
    setError(null);
  };
  const close = () => {
    reset();
    onClose();
  };

  const submit = async () => {
    setError(null);
    const invalid = passwordInputError(mode, password, newPassword, confirmation);
    if (invalid) {
      setError(invalid);
      return;
    }
    setBusy(true);
    try {
      const ok = await onSubmit(password, mode === 'change' ? newPassword : undefined);
      if (ok) reset();
      else setError(mode === 'unlock' ? 'Incorrect password' : 'Operation failed. Check your current password.');
    } catch (thrown) {
      setError(thrown instanceof Error && thrown.message ? thrown.message : 'An error occurred');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && close()}>
      <DialogContent className="max-w-sm" data-testid="master-password-dialog">
        <form
          className="space-y-3"
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <DialogHeader>
            <DialogTitle className="flex items-center gap-2">
              <Lock size={16} aria-hidden /> {TITLES[mode]}
            </DialogTitle>
            <DialogDescription>{DESCRIPTIONS[mode]}</DialogDescription>
          </DialogHeader>
          {mode === 'change' ? (
            <PasswordField id="mp-current" label="Current Password" placeholder="Enter current password" value={password} onChange={setPassword} shown={showFirst} onToggle={() => setShowFirst((v) => !v)} autoFocus />
          ) : (
            <PasswordField
              id="mp-password"
              label={mode === 'setup' ? 'Password' : 'Master Password'}
              placeholder={mode === 'setup' ? 'Min. 8 characters' : 'Enter master password'}
              value={password}
              onChange={setPassword}
              shown={showFirst}
              onToggle={() => setShowFirst((v) => !v)}
              autoFocus
            />
          )}
          {mode === 'setup' && (
            <PasswordField id="mp-confirm" label="Confirm Password" placeholder="Repeat password" value={confirmation} onChange={setConfirmation} shown={showNew} onToggle={() => setShowNew((v) => !v)} />
          )}
          {mode === 'change' && (
            <>
              <PasswordField id="mp-new" label="New Password" placeholder="Min. 8 characters" value={newPassword} onChange={setNewPassword} shown={showNew} onToggle={() => setShowNew((v) => !v)} />
              <PasswordField id="mp-confirm" label="Confirm New Password" placeholder="Repeat new password" value={confirmation} onChange={setConfirmation} shown={showNew} onToggle={() => setShowNew((v) => !v)} />
            </>
          )}
          {error && (
            <p role="alert" className="flex items-center gap-1.5 text-xs text-red-400" data-testid="master-password-error">
              <AlertCircle size={13} aria-hidden /> {error}
            </p>
          )}
          {mode === 'setup' && (
            <p className="text-[11px] text-text-muted">
              Your password is used to derive an encryption key via PBKDF2 ({PBKDF2_ITERATIONS / 1000}k iterations). API keys are encrypted with AES-256-GCM. If you forget this password, stored keys
              cannot be recovered.
            </p>
          )}
          <DialogFooter>
            <Button type="button" variant="outline" size="sm" disabled={busy} onClick={close}>
              Cancel
            </Button>
            <Button type="submit" size="sm" disabled={busy} data-testid="master-password-submit">
              {busy ? 'Processing...' : SUBMIT[mode]}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
