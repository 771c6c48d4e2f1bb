/**
 * The assets panel's "AI Generate" tab: a menu of tools, each opening in place of the menu with a
 * way back. Leaving the text-to-speech tool with unsaved audio warns; the audio stays in its store.
 */
import { useState } from 'react';
import { Camera, Captions, ChevronLeft, ChevronRight, LayoutTemplate, Mic, Music, Palette, Sparkles, type LucideIcon } from 'lucide-react';
import { toast } from '@/ui';
import { hasUnsavedAudio, useGeneratedAudioStore } from '@/services/ai/generated-audio-store';
import { TemplatesBrowser } from '../templates/TemplatesBrowser';
import { TextToSpeechPanel } from './TextToSpeechPanel';
import { MusicLibrary } from './MusicLibrary';
import { AutoCaptionPanel } from './AutoCaptionPanel';
import { FilterPresetsPanel } from './FilterPresetsPanel';
import { MultiCamPanel } from './MultiCamPanel';

export type AITool = 'tts' | 'captions' | 'templates' | 'filters' | 'music' | 'multicam';

interface Tile {
  tool: AITool;
  title: string;
  description: string;
  icon: LucideIcon;
  accent: string;
}

export const AI_TOOL_SECTIONS: readonly { heading: string; tiles: readonly Tile[] }[] = [
  {
    heading: 'Content Generation',
    tiles: [
      { tool: 'tts', title: 'Text to Speech', description: 'Generate natural voiceovers from text', icon: Mic, accent: 'text-blue-400' },
      { tool: 'captions', title: 'Auto Captions', description: 'Automatically generate subtitles from audio', icon: Captions, accent: 'text-purple-400' },
    ],
  },
  {
    heading: 'Templates & Presets',
    tiles: [
      { tool: 'templates', title: 'Project Templates', description: 'Start with pre-built project structures', icon: LayoutTemplate, accent: 'text-green-400' },
      { tool: 'filters', title: 'Filter Presets', description: 'Apply cinematic color grades instantly', icon: Palette, accent: 'text-orange-400' },
    ],
  },
  { heading: 'Media Library', tiles: [{ tool: 'music', title: 'Music & Sound Effects', description: 'Browse royalty-free audio for your projects', icon: Music, accent: 'text-pink-400' }] },
  { heading: 'Tools', tiles: [{ tool: 'multicam', title: 'Multi-Camera Editing', description: 'Sync and switch between multiple angles', icon: Camera, accent: 'text-cyan-400' }] },
];

export function AIToolsPanel() {
  const [tool, setTool] = useState<AITool | null>(null);

  if (tool) {
    const back = () => {
      if (tool === 'tts' && hasUnsavedAudio(useGeneratedAudioStore.getState())) toast.warning('Unsaved audio discarded', 'Save to media or download next time to keep it.');
      setTool(null);
    };
    return (
      <div className="flex h-full min-h-0 flex-col" data-testid="ai-tools-panel" data-tool={tool}>
        <button type="button" className="flex items-center gap-1 border-b border-border px-3 py-1.5 text-xs text-text-muted hover:text-text-primary" onClick={back}>
          <ChevronLeft size={13} aria-hidden /> Back to AI Tools
        </button>
        <div className="min-h-0 flex-1 overflow-y-auto">
          {tool === 'tts' && <TextToSpeechPanel />}
          {tool === 'captions' && <AutoCaptionPanel />}
          {tool === 'templates' && <TemplatesBrowser />}
          {tool === 'filters' && <FilterPresetsPanel />}
          {tool === 'music' && <MusicLibrary />}
          {tool === 'multicam' && <MultiCamPanel />}
        </div>
      </div>
    );
  }
  return (
    <div className="h-full space-y-4 overflow-y-auto p-3" data-testid="ai-tools-panel">
      <div className="flex items-center gap-2">
        <Sparkles size={18} className="text-primary" aria-hidden />
        <div>
          <h3 className="text-sm font-semibold">AI-Powered Tools</h3>
          <p className="text-[11px] text-text-muted">Automate your editing with intelligent features</p>
        </div>
      </div>
      {AI_TOOL_SECTIONS.map((section) => (
        <section key={section.heading} className="space-y-1.5">
          <h4 className="text-[11px] font-semibold uppercase tracking-wide text-text-muted">{section.heading}</h4>
          {section.tiles.map(({ tool: id, title, description, icon: Icon, accent }) => (
            <button
              key={id}
              type="button"
              onClick={() => setTool(id)}
              className="flex w-full items-center gap-2 rounded border border-border p-2 text-left hover:bg-background-tertiary"
              data-testid={`ai-tool-${id}`}
            >
              <Icon size={16} className={accent} aria-hidden />
              <span className="min-w-0 flex-1">
                <span className="block text-xs font-medium">{title}</span>
                <span className="block text-[11px] text-text-muted">{description}</span>
              </span>
              <ChevronRight size={14} className="text-text-muted" aria-hidden />
            </button>
          ))}
        </section>
      ))}
      <p className="text-center text-[10px] text-text-muted">More AI features coming soon — image generation, auto-edit, and more</p>
    </div>
  );
}
