import { useEffect, useState, type ReactNode } from 'react';
import { ArrowLeft, ArrowRight, Clock, FolderOpen, Layers, Monitor, Smartphone, Square, type LucideIcon } from 'lucide-react';
import { Button, Switch, mergeClassNames } from '@/ui';
import { useUIStore } from '@/state/ui-store';
import { SOCIAL_MEDIA_PRESETS } from '@/project/factory';
import { createProject } from '@/state/app-services';
import { usePrefetchEditor } from '@/app/editor-loader';
import { claimKeyEvent } from '@/app/key-claims';
import { navigateTo } from '@/state/hash-route';
import { QUICK_START_FORMATS, type QuickStartFormat } from './quick-start-formats';
import { WelcomeTemplatesBrowser } from './templates/WelcomeTemplatesBrowser';
import { RecentProjectsView } from './recent/RecentProjectsView';

export type WelcomeView = 'home' | 'templates' | 'recent';

const FORMAT_ICONS: Record<QuickStartFormat['icon'], LucideIcon> = { smartphone: Smartphone, monitor: Monitor, square: Square };

function DownloadTrayIcon({ size = 16 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M12 3v12" />
      <path d="m7 10 5 5 5-5" />
      <path d="M4 17v2a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-2" />
    </svg>
  );
}

function ProductMark() {
  return (
    <div className="flex items-center gap-3">
      <svg width={48} height={48} viewBox="0 0 490 490" aria-hidden="true">
        <circle cx="245" cy="245" r="220.5" fill="none" stroke="#dc2626" strokeWidth="30.625" />
        <polygon points="205,160 205,330 340,245" fill="#dc2626" />
      </svg>
      <span className="text-xl font-semibold text-text-primary">Vexmoor</span>
    </div>
  );
}

function FormatCard({ format, hovered, onHover, onPress }: { format: QuickStartFormat; hovered: boolean; onHover: (id: string | null) => void; onPress: () => void }) {
  const Icon = FORMAT_ICONS[format.icon];
  return (
    <button
      type="button"
      onClick={onPress}
      onMouseEnter={() => onHover(format.id)}
      onMouseLeave={() => onHover(null)}
      className={mergeClassNames(
        'group relative flex flex-col items-center gap-3 overflow-hidden rounded-2xl border border-border bg-background-secondary p-6 text-center transition-all duration-300',
        hovered && 'scale-[1.02] border-primary/40 bg-background-tertiary shadow-lg shadow-primary/5',
      )}
    >
      <span
        className="pointer-events-none absolute inset-0 transition-opacity duration-300"
        style={{ opacity: hovered ? 1 : 0, background: `linear-gradient(to bottom right, ${format.tint[0]}33, ${format.tint[1]}33)` }}
      />
      <span className={mergeClassNames('relative flex h-16 w-16 items-center justify-center rounded-xl bg-background-tertiary', hovered && 'bg-primary/10')}>
        <Icon size={28} className={hovered ? 'text-primary' : 'text-text-muted'} />
      </span>
      <span className="relative text-lg font-semibold text-text-primary">{format.label}</span>
      <span className="relative text-sm text-text-muted">{format.description}</span>
      <span className="relative rounded bg-background px-2 py-0.5 font-mono text-xs text-text-secondary">{format.sizeText}</span>
      <span
        className={mergeClassNames(
          'relative inline-flex items-center gap-1 text-xs font-medium text-primary transition-all duration-300',
          hovered ? 'translate-y-0 opacity-100' : 'translate-y-2 opacity-0',
        )}
      >
        Start creating <ArrowRight size={14} />
      </span>
    </button>
  );
}

function SubViewPage({ title, onBack, children }: { title: string; onBack: () => void; children: ReactNode }) {
  return (
    <div className="flex h-full flex-col bg-background">
      <header className="flex items-center justify-between border-b border-border px-6 py-4">
        <Button variant="ghost" size="sm" onClick={onBack}>
          <ArrowLeft size={16} />
          Back
        </Button>
        <h1 className="text-sm font-medium text-text-primary">{title}</h1>
        <div className="w-16" />
      </header>
      <div className="min-h-0 flex-1 overflow-auto p-6">{children}</div>
    </div>
  );
}

export function WelcomeScreen({ initialView }: { initialView?: WelcomeView }) {
  const [view, setView] = useState<WelcomeView>(initialView ?? 'home');
  const [hovered, setHovered] = useState<string | null>(null);
  const skipWelcomeScreen = useUIStore((state) => state.skipWelcomeScreen);
  const setSkipWelcomeScreen = useUIStore((state) => state.setSkipWelcomeScreen);
  usePrefetchEditor();

  useEffect(() => {
    if (initialView) setView(initialView);
  }, [initialView]);

  useEffect(() => {
    if (skipWelcomeScreen) navigateTo('editor');
  }, [skipWelcomeScreen]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      claimKeyEvent(event);
      if (view === 'home') navigateTo('editor');
      else setView('home');
    };
    // Capture phase: runs before the application root's own Escape handling.
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [view]);

  const startFormat = (format: QuickStartFormat) => {
    const preset = SOCIAL_MEDIA_PRESETS[format.preset];
    createProject(`New ${format.label} Video`, {
      width: preset?.width ?? 1920,
      height: preset?.height ?? 1080,
      frameRate: preset?.frameRate ?? 30,
    });
    navigateTo('editor');
  };

  if (view === 'templates') {
    return (
      <SubViewPage title="Templates" onBack={() => setView('home')}>
        <WelcomeTemplatesBrowser onTemplateApplied={() => navigateTo('editor')} />
      </SubViewPage>
    );
  }
  if (view === 'recent') {
    return (
      <SubViewPage title="Recent Projects" onBack={() => setView('home')}>
        <RecentProjectsView onProjectSelected={() => navigateTo('editor')} />
      </SubViewPage>
    );
  }

  return (
    <div className="relative flex h-full items-center justify-center overflow-hidden bg-background">
      <div className="pointer-events-none absolute inset-0" style={{ background: 'radial-gradient(ellipse at top, rgba(220,38,38,0.08), transparent 60%)' }} />
      <div className="pointer-events-none absolute inset-0" style={{ background: 'radial-gradient(circle at bottom right, rgba(220,38,38,0.05), transparent 50%)' }} />
      <div className="relative flex w-full max-w-3xl flex-col items-center gap-8 px-6">
        <ProductMark />
        <div className="flex flex-col items-center gap-2 text-center">
          <h1 className="text-4xl font-bold text-text-primary sm:text-5xl">From idea to export.</h1>
          <p className="text-xl text-text-secondary">In your browser.</p>
          <p className="max-w-md text-base text-text-muted">Pick a format and start creating. You can change this anytime.</p>
        </div>
        <div className="grid w-full grid-cols-3 gap-4">
          {QUICK_START_FORMATS.map((format) => (
            <FormatCard key={format.id} format={format} hovered={hovered === format.id} onHover={setHovered} onPress={() => startFormat(format)} />
          ))}
        </div>
        <div className="flex flex-wrap justify-center gap-3">
          <Button variant="outline" className="rounded-xl" onClick={() => setView('templates')}>
            <Layers size={16} />
            Browse templates
          </Button>
          <Button variant="outline" className="rounded-xl" onClick={() => setView('recent')}>
            <Clock size={16} />
            Recent projects
          </Button>
          <Button variant="outline" className="rounded-xl" onClick={() => navigateTo('editor')}>
            <FolderOpen size={16} />
            Open editor
          </Button>
          <Button variant="outline" className="rounded-xl" onClick={() => navigateTo('download')}>
            <DownloadTrayIcon />
            Download App
          </Button>
        </div>
      </div>
      <div className="absolute bottom-6 flex items-center gap-2 text-xs text-text-muted">
        <label className="inline-flex items-center gap-2">
          <Switch
            checked={skipWelcomeScreen}
            onCheckedChange={(checked) => {
              setSkipWelcomeScreen(checked);
              if (checked) navigateTo('editor');
            }}
          />
          Skip on startup
        </label>
        <span>·</span>
        <span>
          Press <kbd className="rounded border border-border px-1 font-mono">Esc</kbd> to skip
        </span>
      </div>
    </div>
  );
}
