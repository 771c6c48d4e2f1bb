/** The overlays of the editor tour and the motion-graphics tour: dimming, spotlight ring and card. */
import { useEffect } from 'react';
import { motion } from 'framer-motion';
import { ArrowRight, Lightbulb, Sparkles, X } from 'lucide-react';
import { Button, mergeClassNames } from '@/ui';
import { ONBOARDING_COMPLETE_KEY, onboardingCardPosition, onboardingTour, spotlightRect, useMotionGraphicsTour, useOnboardingTour, type Rect, type TourView } from './tour-model';

const SPRING = { type: 'spring', stiffness: 300, damping: 30 } as const;

function Spotlight({ rect, onSkip, ringClass, ringShadow, layer }: { rect: Rect | null; onSkip(): void; ringClass: string; ringShadow: string; layer: number }) {
  if (!rect) {
    return <motion.div className="fixed inset-0 bg-black/80" style={{ zIndex: layer }} initial={{ opacity: 0 }} animate={{ opacity: 1 }} transition={{ duration: 0.3 }} onClick={onSkip} data-testid="tour-dim-full" />;
  }
  const p = spotlightRect(rect);
  const panel = (key: string, box: { left: number; top: number; width: number | string; height: number | string }) => (
    <motion.div key={key} className="fixed bg-black/80" style={{ zIndex: layer }} initial={{ opacity: 0 }} animate={{ opacity: 1, ...box }} transition={SPRING} onClick={onSkip} data-testid={`tour-dim-${key}`} />
  );
  return (
    <>
      {panel('above', { left: 0, top: 0, width: '100%', height: Math.max(0, p.top) })}
      {panel('below', { left: 0, top: p.top + p.height, width: '100%', height: Math.max(0, window.innerHeight - p.top - p.height) })}
      {panel('left', { left: 0, top: p.top, width: Math.max(0, p.left), height: p.height })}
      {panel('right', { left: p.left + p.width, top: p.top, width: Math.max(0, window.innerWidth - p.left - p.width), height: p.height })}
      <motion.div
        className={mergeClassNames('pointer-events-none fixed rounded-lg border-2', ringClass)}
        style={{ zIndex: layer, boxShadow: ringShadow }}
        initial={{ opacity: 0, scale: 1.05 }}
        animate={{ opacity: 1, scale: 1, left: p.left, top: p.top, width: p.width, height: p.height }}
        transition={SPRING}
        data-testid="tour-ring"
      />
    </>
  );
}

function Footer({ tour }: { tour: TourView }) {
  return (
    <div className="mt-3 flex items-center justify-between gap-2">
      <Button size="sm" variant="ghost" disabled={tour.isFirstStep} onClick={tour.prev}>
        Back
      </Button>
      <Button size="sm" variant="ghost" onClick={tour.skip}>
        Skip Tour
      </Button>
      <Button size="sm" onClick={tour.next}>
        {tour.isLastStep ? 'Get Started' : 'Next'} <ArrowRight size={12} aria-hidden />
      </Button>
    </div>
  );
}

const ARROW: Record<string, string> = {
  right: 'left-[-8px] top-1/2 -translate-y-1/2 border-y-8 border-r-8 border-y-transparent border-r-border',
  left: 'right-[-8px] top-1/2 -translate-y-1/2 border-y-8 border-l-8 border-y-transparent border-l-border',
  top: 'bottom-[-8px] left-1/2 -translate-x-1/2 border-x-8 border-t-8 border-x-transparent border-t-border',
  bottom: 'top-[-8px] left-1/2 -translate-x-1/2 border-x-8 border-b-8 border-x-transparent border-b-border',
};

export function TourTooltip({ tour }: { tour: TourView }) {
  const { step } = tour;
  const place = onboardingCardPosition(step.position, tour.targetRect, { width: window.innerWidth, height: window.innerHeight });
  const style = place ? { left: place.x, top: place.y } : { left: '50%', top: '50%', transform: 'translate(-50%, -50%)' };
  return (
    <motion.div
      role="dialog"
      aria-label={step.title}
      className="fixed w-[320px] rounded-lg border border-border bg-background-secondary p-4 text-xs shadow-2xl"
      style={{ ...style, zIndex: 102 }}
      initial={{ opacity: 0, scale: 0.95 }}
      animate={{ opacity: 1, scale: 1 }}
      transition={{ type: 'spring', stiffness: 500, damping: 30 }}
      data-testid="tour-card"
      data-step={step.id}
    >
      {place && <span className={mergeClassNames('absolute h-0 w-0', ARROW[step.position])} data-testid="tour-arrow" data-edge={step.position} />}
      <button type="button" aria-label="Close tour" className="absolute right-2 top-2 text-text-muted hover:text-text-primary" onClick={tour.skip}>
        <X size={14} />
      </button>
      <motion.h3 key={`t-${step.id}`} className="pr-5 text-sm font-semibold" initial={{ y: 10, opacity: 0 }} animate={{ y: 0, opacity: 1 }} transition={{ delay: 0.1 }}>
        {step.title}
      </motion.h3>
      <motion.p key={`d-${step.id}`} className="mt-1 text-text-secondary" initial={{ y: 10, opacity: 0 }} animate={{ y: 0, opacity: 1 }} transition={{ delay: 0.15 }}>
        {step.description}
      </motion.p>
      {step.tips && (
        <motion.ul key={`tips-${step.id}`} className="mt-2 space-y-0.5 rounded bg-primary/10 p-2" initial={{ y: 10, opacity: 0 }} animate={{ y: 0, opacity: 1 }} transition={{ delay: 0.2 }}>
          {step.tips.map((tip) => (
            <li key={tip}>{`• ${tip}`}</li>
          ))}
        </motion.ul>
      )}
      <div className="mt-3 flex justify-center gap-1.5">
        {Array.from({ length: tour.totalSteps }, (_, i) => (
          <button key={i} type="button" aria-label={`Step ${i + 1}`} onClick={() => tour.goToStep(i)} className={mergeClassNames('h-1.5 w-1.5 rounded-full', i === tour.currentStep ? 'scale-125 bg-primary' : 'bg-white/25')} />
        ))}
      </div>
      <Footer tour={tour} />
    </motion.div>
  );
}

export function OnboardingTour() {
  const tour = useOnboardingTour();
  useEffect(() => {
    let stored: string | null = null;
    try {
      stored = localStorage.getItem(ONBOARDING_COMPLETE_KEY);
    } catch {
      stored = null;
    }
    if (stored !== null) return;
    const timer = setTimeout(onboardingTour.start, 500);
    return () => clearTimeout(timer);
  }, []);
  if (!tour.isActive) return null;
  return (
    <div data-testid="onboarding-tour">
      <Spotlight rect={tour.targetRect} onSkip={tour.skip} layer={100} ringClass="border-primary" ringShadow="0 0 0 4px rgba(34, 197, 94, 0.2), 0 0 20px rgba(34, 197, 94, 0.3)" />
      <TourTooltip tour={tour} />
    </div>
  );
}

const MG_WIDTH = 380;

function motionCardPlacement(tour: TourView): { style: React.CSSProperties; maxWidth: number } {
  const rect = tour.targetRect;
  if (!rect) return { style: { left: '50%', top: '50%', transform: 'translate(-50%, -50%)' }, maxWidth: MG_WIDTH };
  const p = spotlightRect(rect);
  switch (tour.step.position) {
    case 'right':
      return { style: { left: p.left + p.width + 16, top: p.top + p.height / 2, transform: 'translateY(-50%)' }, maxWidth: window.innerWidth - p.left - p.width - 16 - 20 };
    case 'left':
      return { style: { left: p.left - 16, top: p.top + p.height / 2, transform: 'translate(-100%, -50%)' }, maxWidth: p.left - 16 - 20 };
    case 'top':
      return { style: { left: p.left + p.width / 2, top: p.top - 16, transform: 'translate(-50%, -100%)' }, maxWidth: MG_WIDTH };
    case 'bottom':
      return { style: { left: p.left + p.width / 2, top: p.top + p.height + 16, transform: 'translateX(-50%)' }, maxWidth: MG_WIDTH };
    default:
      return { style: { left: '50%', top: '50%', transform: 'translate(-50%, -50%)' }, maxWidth: MG_WIDTH };
  }
}

export function MotionGraphicsTour() {
  const tour = useMotionGraphicsTour();
  if (!tour.isActive) return null;
  const { step } = tour;
  const { style, maxWidth } = motionCardPlacement(tour);
  return (
    <div data-testid="motion-graphics-tour">
      <Spotlight rect={tour.targetRect} onSkip={tour.skip} layer={100} ringClass="border-purple-500" ringShadow="0 0 0 4px rgba(168, 85, 247, 0.2), 0 0 20px rgba(168, 85, 247, 0.3)" />
      <div className="fixed" style={{ ...style, zIndex: 102, width: MG_WIDTH, maxWidth }} data-testid="tour-card" data-step={step.id}>
        <motion.div key={step.id} role="dialog" aria-label={step.title} className="overflow-hidden rounded-lg border border-border bg-background-secondary text-xs shadow-2xl" initial={{ opacity: 0, scale: 0.9, y: 10 }} animate={{ opacity: 1, scale: 1, y: 0 }} transition={{ type: 'spring', stiffness: 400, damping: 30 }}>
          <div className="flex items-start gap-2 bg-gradient-to-r from-purple-600 to-pink-600 p-3 text-white">
            <Sparkles size={16} aria-hidden />
            <div className="flex-1">
              <div className="text-sm font-semibold">{step.title}</div>
              <div className="text-[11px] opacity-80">{`Motion Graphics Tour • Step ${tour.currentStep + 1} of ${tour.totalSteps}`}</div>
            </div>
            <button type="button" aria-label="Close tour" onClick={tour.skip}>
              <X size={14} />
            </button>
          </div>
          <div className="p-3">
            <p className="text-text-secondary">{step.description}</p>
            {step.tips && (
              <div className="mt-2 rounded bg-purple-500/10 p-2">
                <div className="mb-1 flex items-center gap-1 font-semibold">
                  <Lightbulb size={12} aria-hidden /> Pro Tips
                </div>
                <ul className="space-y-0.5">
                  {step.tips.map((tip) => (
                    <li key={tip}>{`• ${tip}`}</li>
                  ))}
                </ul>
              </div>
            )}
            <div className="mt-3 flex justify-center gap-1">
              {Array.from({ length: tour.totalSteps }, (_, i) => (
                <button key={i} type="button" aria-label={`Step ${i + 1}`} onClick={() => tour.goToStep(i)} className={mergeClassNames('h-1.5 rounded-full', i === tour.currentStep ? 'w-6 bg-purple-500' : 'w-1.5 bg-white/25')} />
              ))}
            </div>
            <Footer tour={tour} />
          </div>
        </motion.div>
      </div>
    </div>
  );
}
