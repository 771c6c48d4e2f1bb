/**
 * One media item of the library: a card in the two grid views, a row in the list view. Its state
 * (failed generation, generation running, file missing, selected) decides its badge, tint, border
 * and the action buttons it offers while hovered.
 */
import { useMemo, type DragEvent, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { AlertTriangle, Film, Image as ImageIcon, Loader2, Music, Plus, RefreshCw, RotateCcw, Sparkles, Trash2 } from 'lucide-react';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger, mergeClassNames } from '@/ui';
import type { MediaItem } from '@/project/types';
import { startPointerDrag } from '../media/pointer-drag-source';
import { formatMediaDimensions, formatMediaDuration, formatMediaSize, type MediaViewMode } from './media-library-model';

export interface MediaCardProps {
  item: MediaItem;
  isSelected: boolean;
  viewMode: MediaViewMode;
  onSelect: () => void;
  onDelete: () => void;
  onReplace: () => void;
  onDragStart: (event: DragEvent) => void;
  onAddToTimeline: () => void;
  onKieAI?: () => void;
  onRetryKieAI?: () => void;
}

type CardState = 'failed' | 'pending' | 'missing' | 'ready';

const stateOf = (item: MediaItem): CardState => (item.kieaiError ? 'failed' : item.isPending ? 'pending' : item.isPlaceholder ? 'missing' : 'ready');

const BORDER: Record<CardState, string> = {
  failed: 'border-red-500 ring-1 ring-red-500/60 shadow-[0_0_10px_rgba(239,68,68,0.35)]',
  pending: 'border-purple-500 ring-1 ring-purple-500/50',
  missing: 'border-yellow-500 ring-1 ring-yellow-500/40',
  ready: 'border-border hover:border-white/30',
};

const TINT: Record<Exclude<CardState, 'ready'>, string> = { failed: 'bg-red-500/25', pending: 'bg-purple-500/25', missing: 'bg-yellow-500/20' };

function TypeIcon({ type, size }: { type: MediaItem['type']; size: number }) {
  const Icon = type === 'audio' ? Music : type === 'image' ? ImageIcon : Film;
  return <Icon size={size} aria-hidden className="text-text-muted" />;
}

function StateIcon({ state, size }: { state: CardState; size: number }) {
  if (state === 'pending') return <Loader2 size={size} aria-hidden className="animate-spin text-purple-300" />;
  if (state === 'failed') return <AlertTriangle size={size} aria-hidden className="text-red-300" />;
  return <AlertTriangle size={size} aria-hidden className="text-yellow-300" />;
}

function ActionButton({ title, onClick, children, small }: { title: string; onClick?: () => void; children: ReactNode; small?: boolean }) {
  const stop = (event: ReactMouseEvent) => {
    event.stopPropagation();
    onClick?.();
  };
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={stop}
      onDoubleClick={(event) => event.stopPropagation()}
      className={mergeClassNames('flex items-center justify-center rounded-full bg-black/60 text-white hover:bg-primary', small ? 'h-6 w-6' : 'h-8 w-8')}
    >
      {children}
    </button>
  );
}

function Actions({ props, state, small }: { props: MediaCardProps; state: CardState; small: boolean }) {
  const icon = small ? 12 : 14;
  const list = props.viewMode === 'list';
  if (state === 'failed') {
    return (
      <ActionButton small={small} title={list ? 'Retry generation' : 'Generation failed — click to retry'} onClick={props.onRetryKieAI}>
        <RotateCcw size={icon} aria-hidden />
      </ActionButton>
    );
  }
  if (state === 'pending') {
    return (
      <span title={list ? 'Generating…' : 'KieAI generation in progress…'}>
        <Loader2 size={icon + 4} aria-hidden className="animate-spin text-purple-300" />
      </span>
    );
  }
  const remove = (
    <ActionButton small={small} title="Delete" onClick={props.onDelete}>
      <Trash2 size={icon} aria-hidden />
    </ActionButton>
  );
  if (state === 'missing') {
    return (
      <>
        <ActionButton small={small} title="Replace asset" onClick={props.onReplace}>
          <RefreshCw size={icon} aria-hidden />
        </ActionButton>
        {remove}
      </>
    );
  }
  return (
    <>
      {props.item.type === 'image' && props.onKieAI && (
        <ActionButton small={small} title="Create with KieAI" onClick={props.onKieAI}>
          <Sparkles size={icon} aria-hidden />
        </ActionButton>
      )}
      <ActionButton small={small} title="Add to timeline" onClick={props.onAddToTimeline}>
        <Plus size={icon} aria-hidden />
      </ActionButton>
      {remove}
    </>
  );
}

function Badge({ state }: { state: CardState }) {
  if (state === 'failed') return <span className="absolute left-1 top-1 rounded bg-red-600 px-1 text-[9px] font-bold text-white">Failed</span>;
  if (state === 'pending')
    return (
      <span className="absolute left-1 top-1 flex items-center gap-0.5 rounded bg-purple-600 px-1 text-[9px] font-bold text-white">
        <Loader2 size={8} aria-hidden className="animate-spin" /> AI
      </span>
    );
  if (state === 'missing') return <span className="absolute left-1 top-1 rounded bg-yellow-500 px-1 text-[9px] font-bold text-black">Missing</span>;
  return null;
}

export function MediaCard(props: MediaCardProps) {
  const { item, isSelected, viewMode, onSelect, onDragStart, onAddToTimeline } = props;
  const state = stateOf(item);
  const border = state === 'ready' && isSelected ? 'border-primary ring-1 ring-primary' : BORDER[state];
  const { duration = 0, width, height, fileSize } = item.metadata ?? {};
  const dims = formatMediaDimensions(width, height);
  const size = formatMediaSize(fileSize);
  const bars = useMemo(() => Array.from({ length: 10 }, () => 20 + Math.random() * 60), []);
  const large = viewMode === 'large';

  const picture = (iconSize: number, stateIconSize: number) => (
    <>
      {item.thumbnailUrl ? (
        <img src={item.thumbnailUrl} alt="" className="absolute inset-0 h-full w-full object-cover" draggable={false} />
      ) : (
        <div className="absolute inset-0 flex items-center justify-center">
          <TypeIcon type={item.type} size={iconSize} />
        </div>
      )}
      {state !== 'ready' && (
        <div className={mergeClassNames('absolute inset-0 flex items-center justify-center group-hover:opacity-0', TINT[state])}>
          <StateIcon state={state} size={stateIconSize} />
        </div>
      )}
    </>
  );

  const body =
    viewMode === 'list' ? (
      <div className={mergeClassNames('group relative flex cursor-pointer items-center gap-2 rounded border p-1.5', border)}>
        <div className="relative h-8 w-12 shrink-0 overflow-hidden rounded bg-background-elevated">{picture(14, 14)}</div>
        <div className="min-w-0 flex-1">
          <div className="truncate text-xs" title={item.name}>
            {item.name}
          </div>
          <div className="truncate text-[10px] text-text-muted">{[duration > 0 ? formatMediaDuration(duration) : null, dims, size].filter(Boolean).join(' • ')}</div>
        </div>
        <div className="hidden items-center gap-1 group-hover:flex">
          <Actions props={props} state={state} small />
        </div>
        {isSelected && <span className="h-1.5 w-1.5 rounded-full bg-primary" aria-hidden />}
      </div>
    ) : (
      <div className={mergeClassNames('group cursor-pointer overflow-hidden rounded border', border)}>
        <div className="relative aspect-video bg-background-elevated">
          {picture(large ? 24 : 16, large ? 32 : 20)}
          {item.type === 'audio' && !item.thumbnailUrl && (
            <div className="pointer-events-none absolute inset-x-2 top-1/2 flex h-1/2 -translate-y-1/2 items-center justify-between" aria-hidden>
              {bars.map((height, index) => (
                <span key={index} className="w-0.5 rounded bg-primary/60" style={{ height: `${height}%` }} />
              ))}
            </div>
          )}
          <Badge state={state} />
          {duration > 0 && <span className="absolute bottom-1 right-1 rounded bg-black/70 px-1 font-mono text-[9px] text-white">{formatMediaDuration(duration)}</span>}
          {isSelected && <span className="absolute right-1 top-1 h-1.5 w-1.5 rounded-full bg-primary" aria-hidden />}
          <div className="absolute inset-0 hidden items-center justify-center gap-2 bg-black/50 backdrop-blur-[2px] group-hover:flex">
            <Actions props={props} state={state} small={!large} />
          </div>
        </div>
        <div className="px-1.5 py-1">
          <div className="truncate text-[11px]" title={item.name}>
            {item.name}
          </div>
          {large && <div className="truncate text-[10px] text-text-muted">{[dims, size].filter(Boolean).join(' • ')}</div>}
        </div>
      </div>
    );

  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <div
          onPointerDown={(event) => startPointerDrag(event, { label: item.name })}
          onDragStart={onDragStart}
          onClick={onSelect}
          onDoubleClick={onAddToTimeline}
          data-testid={`media-card-${item.id}`}
          data-selected={isSelected || undefined}
        >
          {body}
        </div>
      </ContextMenuTrigger>
      <ContextMenuContent>
        {item.type === 'image' && props.onKieAI && <ContextMenuItem onSelect={props.onKieAI}>Create with KieAI</ContextMenuItem>}
        <ContextMenuItem onSelect={onAddToTimeline}>Add to Timeline</ContextMenuItem>
        <ContextMenuItem className="text-error" onSelect={props.onDelete}>
          Delete
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}
