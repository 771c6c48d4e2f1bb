import { useCallback, useEffect, useMemo, useState } from 'react';
import {
  navigateTo,
  parseHashRoute,
  parseRouteDimensions,
  parseRouteFps,
  type AppRoute,
  type FrameSize,
  type ParsedRoute,
  type RouteParams,
} from '@/state/hash-route';

export interface HashRouter {
  route: AppRoute;
  params: RouteParams;
  navigate: (route: AppRoute, params?: Record<string, unknown>) => void;
  updateParams: (partial: Record<string, unknown>) => void;
  clearParams: () => void;
  parsedDimensions: FrameSize | null;
  fps: number;
}

export function useHashRouter(): HashRouter {
  const [hash, setHash] = useState(() => window.location.hash);

  useEffect(() => {
    const onChange = () => setHash(window.location.hash);
    window.addEventListener('hashchange', onChange);
    // The hash may have changed between the first render and this effect.
    onChange();
    return () => window.removeEventListener('hashchange', onChange);
  }, []);

  const { route, params } = useMemo<ParsedRoute>(() => parseHashRoute(hash), [hash]);
  const updateParams = useCallback((partial: Record<string, unknown>) => navigateTo(route, { ...params, ...partial }), [route, params]);
  const clearParams = useCallback(() => navigateTo(route), [route]);
  const parsedDimensions = useMemo(() => parseRouteDimensions(params), [params]);
  const fps = useMemo(() => parseRouteFps(params), [params]);

  return { route, params, navigate: navigateTo, updateParams, clearParams, parsedDimensions, fps };
}
