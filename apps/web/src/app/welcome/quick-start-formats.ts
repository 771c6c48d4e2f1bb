export interface QuickStartFormat {
  id: 'vertical' | 'horizontal' | 'square';
  preset: string;
  label: string;
  description: string;
  sizeText: string;
  icon: 'smartphone' | 'monitor' | 'square';
  tint: [string, string];
}

export const QUICK_START_FORMATS: readonly QuickStartFormat[] = [
  { id: 'vertical', preset: 'tiktok', label: 'Vertical', description: 'TikTok, Reels, Shorts', sizeText: '1080 × 1920', icon: 'smartphone', tint: ['#8b5cf6', '#d946ef'] },
  { id: 'horizontal', preset: 'youtube-video', label: 'Horizontal', description: 'YouTube, Vimeo, Web', sizeText: '1920 × 1080', icon: 'monitor', tint: ['#3b82f6', '#06b6d4'] },
  { id: 'square', preset: 'instagram-post', label: 'Square', description: 'Instagram, Facebook', sizeText: '1080 × 1080', icon: 'square', tint: ['#f97316', '#f43f5e'] },
];
