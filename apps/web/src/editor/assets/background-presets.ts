/**
 * The graphics tab's procedural backgrounds: thirty pictures drawn on a 2D canvas at the project's
 * size (solid colours, gradients, soft colour meshes, patterns), each with the CSS swatch that shows
 * it in the tab.
 */

export type BackgroundCategory = 'solid' | 'gradient' | 'mesh' | 'pattern';
export const BACKGROUND_FILTERS: readonly ('all' | BackgroundCategory)[] = ['all', 'solid', 'gradient', 'mesh', 'pattern'];

/** The drawing calls the generators use, so that they run on any 2D context. */
export type BackgroundContext = Pick<
  CanvasRenderingContext2D,
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'globalAlpha'
  | 'fillRect'
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'closePath'
  | 'arc'
  | 'fill'
  | 'stroke'
  | 'createLinearGradient'
  | 'createRadialGradient'
  | 'getImageData'
  | 'putImageData'
>;

export interface BackgroundPreset {
  id: string;
  name: string;
  category: BackgroundCategory;
  generate(ctx: BackgroundContext, w: number, h: number): void;
  thumbnail: string;
}

const stops = (gradient: CanvasGradient, colours: readonly string[]) => {
  colours.forEach((colour, i) => gradient.addColorStop(colours.length === 1 ? 0 : i / (colours.length - 1), colour));
  return gradient;
};

const solid = (colour: string) => (ctx: BackgroundContext, w: number, h: number) => {
  ctx.fillStyle = colour;
  ctx.fillRect(0, 0, w, h);
};

/** A gradient along `angle` degrees (180 runs top to bottom), reaching half a canvas past both edges. */
const linear = (colours: readonly string[], angle = 180) => (ctx: BackgroundContext, w: number, h: number) => {
  const a = ((angle - 90) * Math.PI) / 180;
  const dx = Math.cos(a) * w;
  const dy = Math.sin(a) * h;
  ctx.fillStyle = stops(ctx.createLinearGradient(w / 2 - dx, h / 2 - dy, w / 2 + dx, h / 2 + dy), colours);
  ctx.fillRect(0, 0, w, h);
};

const radial = (colours: readonly string[]) => (ctx: BackgroundContext, w: number, h: number) => {
  ctx.fillStyle = stops(ctx.createRadialGradient(w / 2, h / 2, 0, w / 2, h / 2, Math.max(w, h) / 2), colours);
  ctx.fillRect(0, 0, w, h);
};

/** Four soft colour spots over a base colour. */
const mesh = (colours: readonly string[]) => (ctx: BackgroundContext, w: number, h: number) => {
  const c = (i: number, fallback: number) => colours[i] ?? colours[fallback] ?? colours[0]!;
  ctx.fillStyle = colours[0]!;
  ctx.fillRect(0, 0, w, h);
  const spots: readonly [number, number, number, string][] = [
    [0.2, 0.3, 0.6, colours[1] ?? colours[0]!],
    [0.8, 0.2, 0.5, c(2, 1)],
    [0.5, 0.8, 0.55, c(3, 2)],
    [0.1, 0.9, 0.4, c(4, 1)],
  ];
  const size = Math.max(w, h);
  for (const [x, y, r, colour] of spots) {
    ctx.fillStyle = stops(ctx.createRadialGradient(x * w, y * h, 0, x * w, y * h, r * size), [colour, 'transparent']);
    ctx.fillRect(0, 0, w, h);
  }
};

/** A colour with grain: every generation draws a fresh one. */
const noise = (colour: string, amount = 0.1) => (ctx: BackgroundContext, w: number, h: number) => {
  solid(colour)(ctx, w, h);
  const image = ctx.getImageData(0, 0, w, h);
  const d = image.data;
  for (let i = 0; i < d.length; i += 4) {
    const offset = (Math.random() - 0.5) * 255 * amount;
    d[i] = d[i]! + offset;
    d[i + 1] = d[i + 1]! + offset;
    d[i + 2] = d[i + 2]! + offset;
  }
  ctx.putImageData(image, 0, 0);
};

const grid = (background: string, line: string, spacing = 40) => (ctx: BackgroundContext, w: number, h: number) => {
  solid(background)(ctx, w, h);
  ctx.strokeStyle = line;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = 0; x <= w; x += spacing) {
    ctx.moveTo(x, 0);
    ctx.lineTo(x, h);
  }
  for (let y = 0; y <= h; y += spacing) {
    ctx.moveTo(0, y);
    ctx.lineTo(w, y);
  }
  ctx.stroke();
};

const dots = (background: string, dot: string, spacing = 30, radius = 3) => (ctx: BackgroundContext, w: number, h: number) => {
  solid(background)(ctx, w, h);
  ctx.fillStyle = dot;
  for (let x = spacing / 2; x < w; x += spacing) {
    for (let y = spacing / 2; y < h; y += spacing) {
      ctx.beginPath();
      ctx.arc(x, y, radius, 0, Math.PI * 2);
      ctx.fill();
    }
  }
};

const WAVE_FILLS = ['rgba(255,255,255,0.1)', 'rgba(255,255,255,0.15)', 'rgba(255,255,255,0.08)'];

const waves = (colours: readonly string[]) => (ctx: BackgroundContext, w: number, h: number) => {
  ctx.fillStyle = stops(ctx.createLinearGradient(0, 0, 0, h), colours);
  ctx.fillRect(0, 0, w, h);
  ctx.globalAlpha = 0.3;
  WAVE_FILLS.forEach((fill, k) => {
    ctx.fillStyle = fill;
    ctx.beginPath();
    ctx.moveTo(0, h);
    for (let x = 0; x <= w; x += 5) ctx.lineTo(x, h * (0.5 + 0.15 * k) + Math.sin(x * (0.005 - 0.001 * k) + 100 * k) * (30 + 20 * k));
    ctx.lineTo(w, h);
    ctx.closePath();
    ctx.fill();
  });
  ctx.globalAlpha = 1;
};

const aurora = (colours: readonly string[]) => (ctx: BackgroundContext, w: number, h: number) => {
  ctx.fillStyle = stops(ctx.createLinearGradient(0, 0, 0, h), ['#0f0c29', '#302b63', '#24243e']);
  ctx.fillRect(0, 0, w, h);
  colours.forEach((colour, i) => {
    ctx.globalAlpha = 0.4;
    const x = w * (0.2 + 0.3 * i);
    ctx.fillStyle = stops(ctx.createRadialGradient(x, h * 0.3, 0, x, h * 0.3, h * 0.8), [colour, 'transparent']);
    ctx.fillRect(0, 0, w, h);
  });
  ctx.globalAlpha = 1;
};

const flat = (colour: string) => `linear-gradient(${colour}, ${colour})`;
const swatch = (angle: number, colours: readonly string[]) => `linear-gradient(${angle}deg, ${colours.join(', ')})`;

function solidPreset(id: string, name: string, colour: string): BackgroundPreset {
  return { id, name, category: 'solid', generate: solid(colour), thumbnail: flat(colour) };
}
function linearPreset(id: string, name: string, colours: readonly string[], angle: number): BackgroundPreset {
  return { id, name, category: 'gradient', generate: linear(colours, angle), thumbnail: swatch(angle, colours) };
}
function meshPreset(id: string, name: string, colours: readonly string[]): BackgroundPreset {
  return { id, name, category: 'mesh', generate: mesh(colours), thumbnail: swatch(135, colours.slice(1, 4)) };
}

export const BACKGROUND_PRESETS: readonly BackgroundPreset[] = [
  solidPreset('solid-black', 'Black', '#000000'),
  solidPreset('solid-white', 'White', '#ffffff'),
  solidPreset('solid-slate', 'Slate', '#1e293b'),
  solidPreset('solid-zinc', 'Zinc', '#27272a'),
  solidPreset('solid-red', 'Red', '#dc2626'),
  solidPreset('solid-blue', 'Blue', '#2563eb'),
  solidPreset('solid-green', 'Green', '#16a34a'),
  solidPreset('solid-purple', 'Purple', '#9333ea'),
  linearPreset('gradient-sunset', 'Sunset', ['#f97316', '#ec4899', '#8b5cf6'], 135),
  linearPreset('gradient-ocean', 'Ocean', ['#0ea5e9', '#06b6d4', '#14b8a6'], 180),
  linearPreset('gradient-forest', 'Forest', ['#166534', '#15803d', '#22c55e'], 180),
  linearPreset('gradient-lavender', 'Lavender', ['#c084fc', '#a78bfa', '#818cf8'], 135),
  linearPreset('gradient-midnight', 'Midnight', ['#0f172a', '#1e3a5f', '#1e40af'], 180),
  linearPreset('gradient-rose', 'Rose', ['#fda4af', '#fb7185', '#e11d48'], 180),
  linearPreset('gradient-gold', 'Gold', ['#fbbf24', '#f59e0b', '#d97706'], 135),
  linearPreset('gradient-noir', 'Noir', ['#18181b', '#27272a', '#3f3f46'], 180),
  { id: 'radial-spotlight', name: 'Spotlight', category: 'gradient', generate: radial(['#374151', '#111827']), thumbnail: 'radial-gradient(circle, #374151, #111827)' },
  { id: 'radial-glow', name: 'Glow', category: 'gradient', generate: radial(['#7c3aed', '#4c1d95', '#1e1b4b']), thumbnail: 'radial-gradient(circle, #7c3aed, #4c1d95, #1e1b4b)' },
  meshPreset('mesh-aurora', 'Aurora', ['#0f172a', '#06b6d4', '#8b5cf6', '#ec4899', '#f97316']),
  meshPreset('mesh-nebula', 'Nebula', ['#0c0a1d', '#7c3aed', '#db2777', '#f97316', '#06b6d4']),
  meshPreset('mesh-candy', 'Candy', ['#fdf2f8', '#f472b6', '#a78bfa', '#38bdf8', '#34d399']),
  { id: 'mesh-sunset-beach', name: 'Beach', category: 'mesh', generate: mesh(['#1e3a5f', '#f97316', '#fbbf24', '#ec4899', '#06b6d4']), thumbnail: swatch(135, ['#f97316', '#ec4899', '#06b6d4']) },
  { id: 'pattern-grid-dark', name: 'Grid Dark', category: 'pattern', generate: grid('#0f0f11', 'rgba(255,255,255,0.1)'), thumbnail: flat('#0f0f11') },
  { id: 'pattern-grid-light', name: 'Grid Light', category: 'pattern', generate: grid('#f8fafc', 'rgba(0,0,0,0.08)'), thumbnail: flat('#f8fafc') },
  { id: 'pattern-dots-dark', name: 'Dots Dark', category: 'pattern', generate: dots('#18181b', 'rgba(255,255,255,0.15)'), thumbnail: flat('#18181b') },
  { id: 'pattern-dots-light', name: 'Dots Light', category: 'pattern', generate: dots('#ffffff', 'rgba(0,0,0,0.1)'), thumbnail: flat('#ffffff') },
  { id: 'pattern-noise-dark', name: 'Film Grain', category: 'pattern', generate: noise('#1a1a1a', 0.15), thumbnail: flat('#1a1a1a') },
  { id: 'waves-ocean', name: 'Ocean Waves', category: 'mesh', generate: waves(['#0c4a6e', '#0284c7', '#38bdf8']), thumbnail: swatch(180, ['#0c4a6e', '#0284c7', '#38bdf8']) },
  { id: 'waves-sunset', name: 'Sunset Waves', category: 'mesh', generate: waves(['#7c2d12', '#ea580c', '#fbbf24']), thumbnail: swatch(180, ['#7c2d12', '#ea580c', '#fbbf24']) },
  { id: 'aurora-borealis', name: 'Borealis', category: 'mesh', generate: aurora(['#22d3ee', '#a78bfa', '#34d399']), thumbnail: swatch(180, ['#0f0c29', '#302b63', '#24243e']) },
];

export function backgroundsIn(filter: 'all' | BackgroundCategory): BackgroundPreset[] {
  return BACKGROUND_PRESETS.filter((preset) => filter === 'all' || preset.category === filter);
}

/** The file a generated background is imported as: "Sunset_1920x1080.png". */
export function backgroundFileName(preset: Pick<BackgroundPreset, 'name'>, width: number, height: number): string {
  return `${preset.name}_${width}x${height}.png`;
}

/** Draws the preset at the given size and encodes it as PNG. */
export async function generateBackgroundImage(preset: BackgroundPreset, width = 1920, height = 1080): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Failed to generate background blob');
  preset.generate(ctx, width, height);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png', 1));
  if (!blob) throw new Error('Failed to generate background blob');
  return blob;
}
