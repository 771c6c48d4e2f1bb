import {
  AtSign,
  Bookmark,
  Briefcase,
  LayoutGrid,
  Layers,
  Monitor,
  Play,
  Settings,
  Smartphone,
  Square,
  Star,
  Type,
  Users,
  type LucideIcon,
} from 'lucide-react';

const ICONS: Record<string, LucideIcon> = {
  'at-sign': AtSign,
  bookmark: Bookmark,
  briefcase: Briefcase,
  'layout-grid': LayoutGrid,
  layers: Layers,
  monitor: Monitor,
  play: Play,
  settings: Settings,
  smartphone: Smartphone,
  square: Square,
  star: Star,
  type: Type,
  users: Users,
};

export function iconByName(name: string): LucideIcon {
  return ICONS[name] ?? Square;
}
