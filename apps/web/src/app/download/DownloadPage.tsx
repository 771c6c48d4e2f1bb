import { useEffect, useRef, useState } from 'react';
import { ArrowLeft, Check, CircleAlert, Download, LoaderCircle } from 'lucide-react';
import { navigateTo } from '@/state/hash-route';

export const INSTALLER_PATH = '/installer/Vexmoor Editor_0.1.0_x64_en-US.msi';
export const INSTALLER_FILE_NAME = 'Vexmoor Editor_0.1.0_x64_en-US.msi';
const DOWNLOAD_COOLDOWN_MS = 2000;

/** The first bytes of a Windows installer package (an OLE compound file). */
const INSTALLER_SIGNATURE = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];

export type InstallerAvailability = 'checking' | 'available' | 'unavailable';

/** The first `count` bytes of a response body (fewer when it is shorter); the rest is not read. */
async function leadingBytes(response: Response, count: number): Promise<Uint8Array> {
  const reader = response.body?.getReader();
  if (!reader) return new Uint8Array(await response.arrayBuffer()).slice(0, count);
  const bytes = new Uint8Array(count);
  let filled = 0;
  try {
    while (filled < count) {
      const { done, value } = await reader.read();
      if (done || !value) break;
      const take = Math.min(value.length, count - filled);
      bytes.set(value.subarray(0, take), filled);
      filled += take;
    }
  } finally {
    void reader.cancel().catch(() => undefined);
  }
  return bytes.slice(0, filled);
}

/**
 * Whether the installer's address serves the installer. A build without it answers that address
 * with the page itself (index.html), which must never be saved under the installer's name.
 */
export async function isInstallerAvailable(fetchFile: typeof fetch = fetch, path: string = INSTALLER_PATH): Promise<boolean> {
  try {
    const response = await fetchFile(path, { cache: 'no-store' });
    if (!response.ok) return false;
    if ((response.headers.get('content-type') ?? '').includes('text/html')) return false;
    const head = await leadingBytes(response, INSTALLER_SIGNATURE.length);
    return head.length === INSTALLER_SIGNATURE.length && INSTALLER_SIGNATURE.every((byte, i) => head[i] === byte);
  } catch {
    return false;
  }
}

const FEATURES = [
  'Optimized for Windows x64',
  'Full offline editing — no internet required',
  'Hardware-accelerated rendering (NVIDIA / AMD / Intel)',
  'Seamless sync with your Vexmoor cloud projects',
];

export function DownloadPage({ checkInstaller = isInstallerAvailable }: { checkInstaller?: () => Promise<boolean> } = {}) {
  const [downloading, setDownloading] = useState(false);
  const [availability, setAvailability] = useState<InstallerAvailability>('checking');
  const busy = useRef(false);
  const timer = useRef<number | undefined>(undefined);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  useEffect(() => {
    let active = true;
    void checkInstaller().then((available) => {
      if (active) setAvailability(available ? 'available' : 'unavailable');
    });
    return () => {
      active = false;
    };
  }, [checkInstaller]);

  const download = () => {
    if (busy.current || availability !== 'available') return;
    busy.current = true;
    setDownloading(true);
    const link = document.createElement('a');
    link.href = INSTALLER_PATH;
    link.download = INSTALLER_FILE_NAME;
    document.body.appendChild(link);
    link.click();
    link.remove();
    timer.current = window.setTimeout(() => {
      busy.current = false;
      setDownloading(false);
    }, DOWNLOAD_COOLDOWN_MS);
  };

  return (
    <div className="h-full overflow-auto bg-background">
      <header className="flex items-center justify-between border-b border-border px-6 py-4">
        <button
          type="button"
          className="inline-flex items-center gap-2 text-sm text-text-secondary hover:text-text-primary"
          onClick={() => navigateTo('welcome')}
        >
          <ArrowLeft size={16} />
          Back
        </button>
        <h1 className="text-sm font-medium text-text-primary">Download App</h1>
        <div className="w-16" />
      </header>
      <div className="mx-auto flex max-w-lg flex-col items-center px-6 py-16 text-center">
        <div className="flex h-16 w-16 items-center justify-center rounded-2xl bg-primary/10">
          <Download size={28} className="text-primary" />
        </div>
        <h2 className="mt-6 text-2xl font-bold text-text-primary">Vexmoor Editor</h2>
        <p className="mt-3 text-sm text-text-secondary">
          Professional video editing on your desktop. Faster exports, local processing, and full offline support.
        </p>
        <div className="mt-8 flex w-full flex-col items-center gap-3 rounded-xl border border-primary/30 bg-background-secondary p-8">
          {availability === 'available' ? (
            <>
              <div className="flex h-10 w-10 items-center justify-center rounded-full bg-[#22c55e]/20">
                <Check size={18} className="text-[#4ade80]" />
              </div>
              <h3 className="text-sm font-semibold text-text-primary">Download ready</h3>
              <p className="text-xs text-text-muted">You have full access to the desktop application.</p>
            </>
          ) : availability === 'unavailable' ? (
            <>
              <div className="flex h-10 w-10 items-center justify-center rounded-full bg-[#f59e0b]/20">
                <CircleAlert size={18} className="text-[#fbbf24]" />
              </div>
              <h3 className="text-sm font-semibold text-text-primary">Installer not available</h3>
              <p className="text-xs text-text-muted">This build does not include the desktop installer.</p>
            </>
          ) : (
            <>
              <LoaderCircle size={24} className="animate-spin text-primary" />
              <h3 className="text-sm font-semibold text-text-primary">Checking for the installer...</h3>
            </>
          )}
          {availability !== 'unavailable' && (
            <button
              type="button"
              disabled={downloading || availability !== 'available'}
              onClick={download}
              className="mt-2 inline-flex items-center gap-2 rounded-lg bg-primary px-8 py-3 text-sm font-semibold text-white transition-colors hover:bg-primary/90 disabled:opacity-50"
            >
              <Download size={16} />
              {downloading ? 'Downloading...' : 'Download for Windows'}
            </button>
          )}
        </div>
        <ul className="mt-8 flex w-full flex-col gap-3 text-left">
          {FEATURES.map((feature) => (
            <li key={feature} className="flex items-center gap-2 text-xs text-text-secondary">
              <Check size={14} className="shrink-0 text-[#22c55e]" />
              {feature}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
