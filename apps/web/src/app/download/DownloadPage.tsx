import { useEffect, useRef, useState } from 'react';
import { ArrowLeft, Check, Download } from 'lucide-react';
import { navigateTo } from '@/state/hash-route';
import { INSTALLER_FILE_NAME, INSTALLER_PATH } from './installer-name';

const DOWNLOAD_COOLDOWN_MS = 2000;

const FEATURES = [
  'Optimized for Windows x64',
  'Full offline editing — no internet required',
  'Hardware-accelerated rendering (NVIDIA / AMD / Intel)',
  'Seamless sync with your Vexmoor cloud projects',
];

/** The desktop installer the build carries among its files (the front end's build puts it there). */
export function DownloadPage() {
  const [downloading, setDownloading] = useState(false);
  const busy = useRef(false);
  const timer = useRef<number | undefined>(undefined);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  const download = () => {
    if (busy.current) return;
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
          <div className="flex h-10 w-10 items-center justify-center rounded-full bg-[#22c55e]/20">
            <Check size={18} className="text-[#4ade80]" />
          </div>
          <h3 className="text-sm font-semibold text-text-primary">Download ready</h3>
          <p className="text-xs text-text-muted">You have full access to the desktop application.</p>
          <button
            type="button"
            disabled={downloading}
            onClick={download}
            className="mt-2 inline-flex items-center gap-2 rounded-lg bg-primary px-8 py-3 text-sm font-semibold text-white transition-colors hover:bg-primary/90 disabled:opacity-50"
          >
            <Download size={16} />
            {downloading ? 'Downloading...' : 'Download for Windows'}
          </button>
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
