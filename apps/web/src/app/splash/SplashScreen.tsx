import { useEffect, useState, type CSSProperties } from 'react';

export type SplashPhase = 'enter' | 'visible' | 'exit';

export const SPLASH_VISIBLE_AT_MS = 200;
export const SPLASH_EXIT_AT_MS = 3500;
export const SPLASH_DONE_AT_MS = 4200;

const KEYFRAMES = `
@keyframes vx-splash-pulse { 0%,100% { transform: scale(1); opacity: 1 } 50% { transform: scale(1.05); opacity: .85 } }
@keyframes vx-splash-pop { 0% { transform: scale(.5); opacity: 0 } 50% { transform: scale(1.1) } 100% { transform: scale(1); opacity: 1 } }
@keyframes vx-splash-glow {
  0%,100% { text-shadow: 0 0 40px rgba(220,38,38,.6), 0 0 80px rgba(220,38,38,.3) }
  50% { text-shadow: 0 0 60px rgba(220,38,38,.8), 0 0 120px rgba(220,38,38,.5), 0 0 200px rgba(220,38,38,.3) }
}
@keyframes vx-splash-sweep { 0% { top: 0; opacity: 0 } 10% { opacity: 1 } 90% { opacity: 1 } 100% { top: 100%; opacity: 0 } }
`;

export function SplashScreen({ onComplete }: { onComplete: () => void }) {
  const [phase, setPhase] = useState<SplashPhase | null>(null);

  useEffect(() => {
    setPhase('enter');
    const timers = [
      window.setTimeout(() => setPhase('visible'), SPLASH_VISIBLE_AT_MS),
      window.setTimeout(() => setPhase('exit'), SPLASH_EXIT_AT_MS),
      window.setTimeout(onComplete, SPLASH_DONE_AT_MS),
    ];
    return () => timers.forEach((timer) => window.clearTimeout(timer));
  }, [onComplete]);

  if (phase === null) return null;
  const visible = phase === 'visible';
  const entering = phase === 'enter';

  const root: CSSProperties = {
    position: 'fixed',
    inset: 0,
    zIndex: 9999,
    background: '#0a0a0f',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    justifyContent: 'center',
    overflow: 'hidden',
    opacity: visible ? 1 : 0,
    transition: 'opacity 0.8s ease',
    pointerEvents: phase === 'exit' ? 'none' : 'auto',
  };

  return (
    <div data-testid="splash-screen" data-phase={phase} style={root} aria-label="Vexmoor Editor is starting">
      <style>{KEYFRAMES}</style>
      <div
        style={{
          position: 'absolute',
          left: 0,
          right: 0,
          top: 0,
          height: 2,
          background: 'linear-gradient(90deg, transparent, rgba(220,38,38,0.8), transparent)',
          animation: visible ? 'vx-splash-sweep 2.5s linear infinite' : undefined,
        }}
      />
      <svg
        width={120}
        height={120}
        viewBox="0 0 400 400"
        style={{
          marginBottom: 32,
          filter: 'drop-shadow(0 0 30px rgba(220,38,38,0.5))',
          animation: visible ? 'vx-splash-pulse 2s ease-in-out infinite' : undefined,
        }}
        aria-hidden="true"
      >
        <defs>
          <linearGradient id="vx-splash-gradient" x1="0" y1="0" x2="1" y2="1">
            <stop offset="0%" stopColor="#dc2626" />
            <stop offset="100%" stopColor="#991b1b" />
          </linearGradient>
        </defs>
        <circle cx="200" cy="200" r="180" fill="none" stroke="url(#vx-splash-gradient)" strokeWidth="8" opacity="0.3" />
        <circle cx="200" cy="200" r="140" fill="none" stroke="#dc2626" strokeWidth="2" opacity="0.15" />
        <path
          d="M160 140v120l100-60z"
          fill="url(#vx-splash-gradient)"
          style={{ transformOrigin: '200px 200px', animation: visible ? 'vx-splash-pop 1.5s ease-out both' : undefined }}
        />
      </svg>
      <div
        style={{
          fontFamily: 'Poppins, sans-serif',
          fontSize: 64,
          fontWeight: 800,
          letterSpacing: '0.15em',
          color: '#dc2626',
          textShadow: '0 0 40px rgba(220,38,38,0.6), 0 0 80px rgba(220,38,38,0.3)',
          opacity: entering ? 0 : 1,
          transform: entering ? 'translateY(20px)' : 'translateY(0)',
          transition: 'opacity 0.6s ease, transform 0.6s ease',
          animation: visible ? 'vx-splash-glow 2s ease-in-out infinite' : undefined,
        }}
      >
        VEXMOOR
      </div>
      <div
        style={{
          position: 'absolute',
          bottom: 48,
          fontSize: 11,
          textTransform: 'uppercase',
          letterSpacing: '0.3em',
          color: 'rgba(220,38,38,0.3)',
          opacity: visible ? 1 : 0,
          transition: visible ? 'opacity 1s ease 1s' : 'opacity 0.6s ease',
        }}
      >
        Video Editor
      </div>
    </div>
  );
}
