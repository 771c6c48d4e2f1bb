/**
 * Photo editing: photo projects made of image layers. This holds the layer bookkeeping the
 * project store relies on; drawing and filters arrive with the full engine.
 */
import { generateId } from '@/project/factory';

export type PhotoBlendMode = string;

export interface PhotoLayer {
  id: string;
  name: string;
  type: 'image' | 'adjustment' | 'text' | 'shape' | string;
  visible: boolean;
  opacity: number;
  blendMode: PhotoBlendMode;
  image?: CanvasImageSource | ImageBitmap | null;
  [field: string]: unknown;
}

export interface PhotoProject {
  id: string;
  name: string;
  width: number;
  height: number;
  layers: PhotoLayer[];
  selectedLayerIndex: number;
  backgroundColor: string;
}

export interface PhotoLayerOptions {
  name?: string;
  type?: PhotoLayer['type'];
  image?: PhotoLayer['image'];
  opacity?: number;
  blendMode?: PhotoBlendMode;
  visible?: boolean;
  /** Where to insert; after the selected layer when absent. */
  index?: number;
  [field: string]: unknown;
}

export interface ReorderLayersResult {
  success: boolean;
  layers: PhotoLayer[];
  error?: string;
}

function imageSize(image: CanvasImageSource | ImageBitmap): { width: number; height: number } {
  const source = image as { naturalWidth?: number; naturalHeight?: number; videoWidth?: number; videoHeight?: number; width?: unknown; height?: unknown };
  const width = source.naturalWidth || source.videoWidth || (typeof source.width === 'number' ? source.width : 0);
  const height = source.naturalHeight || source.videoHeight || (typeof source.height === 'number' ? source.height : 0);
  return { width, height };
}

export class PhotoEngine {
  readonly width: number;
  readonly height: number;
  private disposed = false;

  constructor(width = 1920, height = 1080) {
    this.width = width;
    this.height = height;
  }

  createProject(width = 1920, height = 1080, name = 'Untitled'): PhotoProject {
    return { id: generateId(), name, width, height, layers: [], selectedLayerIndex: -1, backgroundColor: '#ffffff' };
  }

  importPhoto(project: PhotoProject, image: CanvasImageSource | ImageBitmap, layerName = 'Background'): PhotoProject {
    const { width, height } = imageSize(image);
    const layer: PhotoLayer = { id: generateId(), name: layerName, type: 'image', visible: true, opacity: 1, blendMode: 'normal', image };
    return { ...project, width, height, layers: [layer], selectedLayerIndex: 0 };
  }

  addLayer(project: PhotoProject, options: PhotoLayerOptions = {}): PhotoProject {
    const { index, name, type, image, opacity, blendMode, visible, ...rest } = options;
    const layer: PhotoLayer = {
      ...rest,
      id: generateId(),
      name: name ?? `Layer ${project.layers.length + 1}`,
      type: type ?? 'image',
      visible: visible ?? true,
      opacity: Math.min(1, Math.max(0, opacity ?? 1)),
      blendMode: blendMode ?? 'normal',
      image: image ?? null,
    };
    const at = Math.min(project.layers.length, Math.max(0, index ?? project.selectedLayerIndex + 1));
    const layers = [...project.layers.slice(0, at), layer, ...project.layers.slice(at)];
    return { ...project, layers, selectedLayerIndex: at };
  }

  removeLayer(project: PhotoProject, layerId: string): PhotoProject {
    const layers = project.layers.filter((layer) => layer.id !== layerId);
    const selectedLayerIndex = Math.min(project.selectedLayerIndex, layers.length - 1);
    return { ...project, layers, selectedLayerIndex };
  }

  reorderLayers(project: PhotoProject, fromIndex: number, toIndex: number): ReorderLayersResult {
    const count = project.layers.length;
    const valid = (i: number) => Number.isInteger(i) && i >= 0 && i < count;
    if (!valid(fromIndex) || !valid(toIndex)) return { success: false, layers: project.layers, error: 'Invalid layer index' };
    const layers = [...project.layers];
    const [moved] = layers.splice(fromIndex, 1);
    layers.splice(toIndex, 0, moved!);
    return { success: true, layers };
  }

  setLayerVisibility(project: PhotoProject, layerId: string, visible?: boolean): PhotoProject {
    return this.updateLayer(project, layerId, (layer) => ({ ...layer, visible: visible ?? !layer.visible }));
  }

  setLayerOpacity(project: PhotoProject, layerId: string, opacity: number): PhotoProject {
    return this.updateLayer(project, layerId, (layer) => ({ ...layer, opacity: Math.min(1, Math.max(0, opacity)) }));
  }

  setLayerBlendMode(project: PhotoProject, layerId: string, blendMode: PhotoBlendMode): PhotoProject {
    return this.updateLayer(project, layerId, (layer) => ({ ...layer, blendMode }));
  }

  isDisposed(): boolean {
    return this.disposed;
  }

  dispose(): void {
    this.disposed = true;
  }

  private updateLayer(project: PhotoProject, layerId: string, change: (layer: PhotoLayer) => PhotoLayer): PhotoProject {
    return { ...project, layers: project.layers.map((layer) => (layer.id === layerId ? change(layer) : layer)) };
  }
}

let photoEngine: PhotoEngine | null = null;

/** The process-wide photo engine, created on first call at 1920 by 1080. */
export function getPhotoEngine(): PhotoEngine {
  photoEngine ??= new PhotoEngine();
  return photoEngine;
}
