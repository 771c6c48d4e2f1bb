import { useEffect, useState } from 'react';
import { CUSTOM_FONTS_UPDATED_EVENT, getCustomFontFamilies, loadStoredCustomFonts } from '@/services/fonts/custom-font-registry';

/** The current list of custom font families, refreshed whenever it grows. */
export function useCustomFonts(): string[] {
  const [list, setList] = useState<string[]>(() => getCustomFontFamilies());
  useEffect(() => {
    let live = true;
    const refresh = () => {
      if (live) setList(getCustomFontFamilies());
    };
    window.addEventListener(CUSTOM_FONTS_UPDATED_EVENT, refresh);
    void loadStoredCustomFonts().then(refresh);
    return () => {
      live = false;
      window.removeEventListener(CUSTOM_FONTS_UPDATED_EVENT, refresh);
    };
  }, []);
  return list;
}
