// @vitest-environment happy-dom
// The API keys tab over the real vault (fresh IndexedDB per case): set-up, keys in and out, lock and reset.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import * as vault from '@/services/settings/key-vault';
import { useSettingsStore } from '@/services/settings/settings-store';
import { ApiKeysTab, HIDDEN_KEY, KEY_STORAGE_TEXT } from './ApiKeysTab';
import { SettingsDialog } from './SettingsDialog';
import { canvasSide, providerChoices, typedCanvasSize } from './GeneralSettingsTab';

// Key derivation takes a while on a loaded machine: the waits are for the state, bounded only against a stall.
configure({ asyncUtilTimeout: 30_000 });

const PASSWORD = 'master pass 1';

beforeEach(async () => {
  await vault.resetSecureStorage();
  globalThis.indexedDB = new IDBFactory();
  useSettingsStore.setState({ configuredServices: [], settingsOpen: false, settingsTab: 'general' });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const type = (placeholder: string, value: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
const submit = async () => {
  await act(async () => fireEvent.click(screen.getByTestId('master-password-submit')));
};

async function setUp() {
  render(<ApiKeysTab />);
  await screen.findByText('Secure API Key Storage');
  fireEvent.click(screen.getByText('Set Up Master Password'));
  type('Min. 8 characters', PASSWORD);
  type('Repeat password', PASSWORD);
  await submit();
  await screen.findByText('0 keys stored');
}

describe('API keys tab', () => {
  it('refuses a short password before the vault, and says where keys go', async () => {
    const setup = vi.spyOn(vault, 'setupMasterPassword');
    render(<ApiKeysTab />);
    await screen.findByText('Secure API Key Storage');
    expect(KEY_STORAGE_TEXT).not.toMatch(/never leave/);
    expect(screen.getByText(KEY_STORAGE_TEXT)).toBeTruthy();
    fireEvent.click(screen.getByText('Set Up Master Password'));
    expect(screen.getByText(/PBKDF2 \(600k iterations\)/)).toBeTruthy();
    type('Min. 8 characters', '1234567');
    type('Repeat password', '1234567');
    await submit();
    expect(screen.getByTestId('master-password-error').textContent).toContain('Password must be at least 8 characters');
    expect(setup).not.toHaveBeenCalled();
  });

  it('stores a key trimmed, shows only its last four, and deleting it drops the configured service', async () => {
    await setUp();
    const key = 'el-0123456789abcdefghij-WXYZ';
    fireEvent.click(screen.getByTestId('add-key-elevenlabs'));
    const field = screen.getByPlaceholderText('Paste your API key here');
    fireEvent.change(field, { target: { value: '   ' } });
    expect((screen.getByText('Save Key') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: `  ${key}  ` } });
    await act(async () => fireEvent.click(screen.getByText('Save Key')));
    await screen.findByText('1 key stored');
    expect(await vault.getSecret('elevenlabs')).toBe(key);
    expect(useSettingsStore.getState().configuredServices).toEqual(['elevenlabs']);

    expect(screen.getByTestId('key-value-elevenlabs').textContent).toBe(HIDDEN_KEY);
    await act(async () => fireEvent.click(screen.getByTitle('Show key')));
    await waitFor(() => expect(screen.getByTestId('key-value-elevenlabs').textContent).toBe(`${'•'.repeat(28)}WXYZ`));
    expect(document.body.textContent).not.toContain(key.slice(0, 10));
    fireEvent.click(screen.getByTitle('Hide key'));
    expect(screen.getByTestId('key-value-elevenlabs').textContent).toBe(HIDDEN_KEY);

    await act(async () => fireEvent.click(screen.getByTitle('Delete key')));
    await screen.findByText('0 keys stored');
    expect(useSettingsStore.getState().configuredServices).toEqual([]);
    expect(await vault.getSecret('elevenlabs')).toBeNull();
  });

  it('locks, answers a wrong password, unlocks, and resets only after confirmation', async () => {
    await setUp();
    await vault.storeSecret('openai', 'OpenAI', 'sk-abcdefgh');
    useSettingsStore.getState().addConfiguredService('openai');
    fireEvent.click(screen.getByText('Lock'));
    await screen.findByText('Session Locked');
    fireEvent.click(screen.getByText('Unlock'));
    type('Enter master password', 'wrong password');
    await submit();
    await waitFor(() => expect(screen.getByTestId('master-password-error').textContent).toContain('Incorrect password'));
    await submit();
    await waitFor(() => expect(screen.getByTestId('master-password-error').textContent).toMatch(/Too many failed attempts\. Try again in \ds\./));
    fireEvent.click(screen.getByText('Cancel'));

    const confirm = vi.fn(() => false);
    window.confirm = confirm;
    await act(async () => fireEvent.click(screen.getByText('Reset secure storage')));
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(await vault.isMasterPasswordConfigured()).toBe(true);
    confirm.mockReturnValue(true);
    await act(async () => fireEvent.click(screen.getByText('Reset secure storage')));
    await screen.findByText('Secure API Key Storage');
    expect(await vault.listSecrets()).toEqual([]);
    expect(useSettingsStore.getState().configuredServices).toEqual([]);
  });
});

describe('settings dialog and General tab', () => {
  it('opens on the tab used last and wires the tabs for assistive technology', async () => {
    render(<SettingsDialog />);
    act(() => useSettingsStore.getState().openSettings('api-keys'));
    const tab = screen.getByRole('tab', { name: /API Keys/ });
    expect(tab.getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('tabpanel').getAttribute('aria-labelledby')).toBe('settings-tab-api-keys');
    act(() => useSettingsStore.getState().closeSettings());
    act(() => useSettingsStore.getState().openSettings());
    expect(useSettingsStore.getState().settingsTab).toBe('api-keys');
    fireEvent.click(screen.getByRole('tab', { name: /General/ }));
    expect(screen.getByTestId('general-settings-tab')).toBeTruthy();
    await screen.findByText('Service Addresses');
  });

  it('applies canvas sizes rounded and clamped, and lists providers by stored keys', () => {
    expect([canvasSide(1919.6), canvasSide(8000), canvasSide(10)]).toEqual([1920, 7680, 16]);
    expect(typedCanvasSize('1919.6', '1080')).toEqual({ width: 1920, height: 1080 });
    for (const [w, h] of [['', '1080'], ['abc', '1080'], ['0', '1080'], ['1920', '-5']] as const) expect(typedCanvasSize(w, h)).toBeNull();
    const ids = (always: string[], configured: string[]) => providerChoices(always, configured).map((p) => p.id);
    expect(ids(['openai', 'anthropic'], [])).toEqual(['openai', 'anthropic']);
    expect(ids(['kie-ai', 'freepik'], ['openai'])).toEqual(['openai', 'kie-ai', 'freepik']);
  });
});
