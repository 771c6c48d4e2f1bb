import { useEffect, useState } from 'react';
import { Monitor } from 'lucide-react';
import { buttonVariants } from '@/ui/components/button';

export const DESKTOP_MIN_WIDTH = 768;
const MOBILE_MARKERS = ['android', 'webos', 'iphone', 'ipad', 'ipod', 'blackberry', 'iemobile', 'opera mini', 'mobile', 'tablet'];

/** Whether the page runs on a phone or tablet, or in a window narrower than 768 px. */
export function isDesktopBlocked(userAgent: string, innerWidth: number): boolean {
  const ua = userAgent.toLowerCase();
  return MOBILE_MARKERS.some((m) => ua.includes(m)) || innerWidth < DESKTOP_MIN_WIDTH;
}

/** Covers the page with a notice on phones, tablets and narrow windows; the app keeps running beneath. */
export function DesktopOnlyGuard() {
  const [isBlocked, setIsBlocked] = useState(false);

  useEffect(() => {
    const check = () => setIsBlocked(isDesktopBlocked(navigator.userAgent, window.innerWidth));
    check();
    window.addEventListener('resize', check);
    return () => window.removeEventListener('resize', check);
  }, []);

  if (!isBlocked) return null;
  return (
    <div
      data-testid="desktop-only-guard"
      className="fixed inset-0 z-[9999] flex items-center justify-center bg-background p-6 text-foreground"
    >
      <div className="flex w-full max-w-md flex-col items-center gap-6 text-center">
        <div className="rounded-2xl border-2 border-primary/30 p-5 shadow-glow-lg">
          <Monitor size={80} strokeWidth={1.5} className="text-primary" aria-hidden />
        </div>
        <h1 className="text-5xl font-bold">Vexmoor</h1>
        <div className="flex items-center gap-3">
          <span className="h-px w-8 bg-primary" />
          <span className="text-sm font-medium tracking-wider">Desktop Only</span>
          <span className="h-px w-8 bg-primary" />
        </div>
        <div className="flex flex-col gap-2 rounded-lg border border-border bg-card p-4">
          <p className="text-sm">Vexmoor Editor is a professional video editor that requires a desktop or laptop computer.</p>
          <p className="text-xs text-muted-foreground">Please visit this page on your desktop or laptop to start creating amazing videos.</p>
        </div>
        <a href="#" className={buttonVariants()}>
          Learn More
        </a>
      </div>
    </div>
  );
}
