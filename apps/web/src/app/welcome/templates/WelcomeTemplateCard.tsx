import { Clock, Layers, Play, Star } from 'lucide-react';
import { SOCIAL_MEDIA_PRESETS } from '@/project/factory';
import { categoryVisual, formatTemplateLength, type WelcomeTemplate } from './welcome-templates-model';
import { iconByName } from './template-icons';

export function WelcomeTemplateCard({ template, onClick }: { template: WelcomeTemplate; onClick: () => void }) {
  const category = template.socialCategory ?? 'custom';
  const preset = SOCIAL_MEDIA_PRESETS[category] ?? SOCIAL_MEDIA_PRESETS.custom;
  const vertical = preset ? preset.height > preset.width : false;
  const visual = categoryVisual(template.socialCategory);
  const Icon = iconByName(visual.cardIcon);
  const tags = template.tags ?? [];

  return (
    <button
      type="button"
      onClick={onClick}
      className="group flex flex-col overflow-hidden rounded-xl border border-border bg-background-tertiary text-left transition-all duration-300 hover:-translate-y-0.5 hover:border-border-hover hover:bg-background-elevated hover:shadow-lg"
    >
      <div className={`relative overflow-hidden ${vertical ? 'mx-auto aspect-[9/16] h-48 max-h-48' : 'aspect-video w-full'}`}>
        {template.thumbnailUrl ? (
          <img src={template.thumbnailUrl} alt="" className="h-full w-full object-cover transition-transform duration-300 group-hover:scale-105" />
        ) : (
          <div className="flex h-full w-full items-center justify-center">
            <div className="absolute inset-0 opacity-40" style={{ background: `linear-gradient(to bottom right, ${visual.gradient[0]}, ${visual.gradient[1]})` }} />
            <Icon size={32} className="relative text-text-primary/60 group-hover:text-text-primary/80" />
          </div>
        )}
        <div className="pointer-events-none absolute inset-0 bg-gradient-to-t from-black/50 to-transparent opacity-0 transition-opacity group-hover:opacity-100" />
        {template.previewVideoUrl && (
          <div className="absolute left-1/2 top-1/2 flex h-11 w-11 -translate-x-1/2 -translate-y-1/2 items-center justify-center rounded-full border border-border bg-background/80 opacity-0 backdrop-blur transition-opacity group-hover:opacity-100">
            <Play size={16} />
          </div>
        )}
        {template.featured && (
          <span className="absolute left-2 top-2 inline-flex items-center gap-1 rounded-full bg-[#f59e0b] px-2 py-0.5 text-[10px] font-semibold text-black">
            <Star size={10} fill="currentColor" />
            Featured
          </span>
        )}
      </div>
      <div className="flex flex-col gap-1.5 p-3">
        <span className="truncate text-sm font-medium text-text-primary group-hover:text-primary">{template.name}</span>
        <span className="flex items-center gap-3 text-[11px] text-text-muted">
          <span className="inline-flex items-center gap-1">
            <Clock size={11} />
            {formatTemplateLength(template.timeline.duration)}
          </span>
          <span className="inline-flex items-center gap-1">
            <Layers size={11} />
            {template.placeholders.length} editable
          </span>
        </span>
        {tags.length > 0 && (
          <span className="flex flex-wrap gap-1">
            {tags.slice(0, 2).map((tag) => (
              <span key={tag} className="rounded bg-background px-1.5 py-0.5 text-[10px] text-text-secondary">
                {tag}
              </span>
            ))}
            {tags.length > 2 && <span className="text-[10px] text-text-muted">+{tags.length - 2}</span>}
          </span>
        )}
      </div>
    </button>
  );
}
