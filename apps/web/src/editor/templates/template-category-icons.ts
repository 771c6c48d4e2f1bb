import { Briefcase, Captions, Folder, FolderOpen, Images, Play, Share2, Smartphone, User, MonitorPlay, type LucideIcon } from 'lucide-react';

const CATEGORY_ICONS: Record<string, LucideIcon> = {
  'social-media': Share2,
  youtube: MonitorPlay,
  tiktok: Smartphone,
  instagram: Smartphone,
  business: Briefcase,
  personal: User,
  slideshow: Images,
  'intro-outro': Play,
  'lower-third': Captions,
  custom: Folder,
};

export function templateCategoryIcon(category: string): LucideIcon {
  return CATEGORY_ICONS[category] ?? FolderOpen;
}
