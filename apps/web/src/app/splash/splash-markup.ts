/**
 * The start-up splash as plain markup, style and a few lines of script. The page's build writes them
 * into index.html, so the splash is drawn with the first paint, before any module has loaded; the
 * application's `SplashScreen` then takes the same element over (its phases and its end), so the
 * picture carries on without a flash. Where the page has no such element (a page built otherwise,
 * a test's document), `SplashScreen` makes it from the same markup.
 *
 * Phases: "enter" (transparent) from the first paint, "visible" 200 ms after it, "exit" at 3500 ms,
 * and the splash is removed at 4200 ms; opacity eases over 0.8 s. This file imports nothing: the
 * build configuration reads it as well as the page.
 */

export type SplashPhase = 'enter' | 'visible' | 'exit';

export const SPLASH_VISIBLE_AT_MS = 200;
export const SPLASH_EXIT_AT_MS = 3500;
export const SPLASH_DONE_AT_MS = 4200;

export const SPLASH_ELEMENT_ID = 'vx-splash';
export const SPLASH_STYLE_ID = 'vx-splash-style';
/** The page time (performance.now()) at which the splash was first drawn. */
export const SPLASH_START_ATTRIBUTE = 'data-start';

/** The phase the splash is in this long after it was first drawn. */
export function splashPhaseAt(elapsedMs: number): SplashPhase {
  if (elapsedMs < SPLASH_VISIBLE_AT_MS) return 'enter';
  if (elapsedMs < SPLASH_EXIT_AT_MS) return 'visible';
  return 'exit';
}

export const SPLASH_CSS = `
#vx-splash{position:fixed;inset:0;z-index:9999;background:#0a0a0f;display:flex;flex-direction:column;align-items:center;justify-content:center;overflow:hidden;opacity:0;transition:opacity .8s ease;pointer-events:auto}
#vx-splash[data-phase=visible]{opacity:1}
#vx-splash[data-phase=exit]{pointer-events:none}
#vx-splash .vx-splash-line{position:absolute;left:0;right:0;top:0;height:2px;background:linear-gradient(90deg,transparent,rgba(220,38,38,.8),transparent)}
#vx-splash[data-phase=visible] .vx-splash-line{animation:vx-splash-sweep 2.5s linear infinite}
#vx-splash .vx-splash-logo{margin-bottom:32px;filter:drop-shadow(0 0 30px rgba(220,38,38,.5))}
#vx-splash[data-phase=visible] .vx-splash-logo{animation:vx-splash-pulse 2s ease-in-out infinite}
#vx-splash .vx-splash-play{transform-origin:200px 200px}
#vx-splash[data-phase=visible] .vx-splash-play{animation:vx-splash-pop 1.5s ease-out both}
#vx-splash .vx-splash-brand{font-family:Poppins,sans-serif;font-size:64px;font-weight:800;letter-spacing:.15em;color:#dc2626;text-shadow:0 0 40px rgba(220,38,38,.6),0 0 80px rgba(220,38,38,.3);opacity:1;transform:translateY(0);transition:opacity .6s ease,transform .6s ease}
#vx-splash[data-phase=enter] .vx-splash-brand{opacity:0;transform:translateY(20px)}
#vx-splash[data-phase=visible] .vx-splash-brand{animation:vx-splash-glow 2s ease-in-out infinite}
#vx-splash .vx-splash-tag{position:absolute;bottom:48px;font-size:11px;text-transform:uppercase;letter-spacing:.3em;color:rgba(220,38,38,.3);opacity:0;transition:opacity .6s ease}
#vx-splash[data-phase=visible] .vx-splash-tag{opacity:1;transition:opacity 1s ease 1s}
@keyframes vx-splash-pulse{0%,100%{transform:scale(1);opacity:1}50%{transform:scale(1.05);opacity:.85}}
@keyframes vx-splash-pop{0%{transform:scale(.5);opacity:0}50%{transform:scale(1.1)}100%{transform:scale(1);opacity:1}}
@keyframes vx-splash-glow{0%,100%{text-shadow:0 0 40px rgba(220,38,38,.6),0 0 80px rgba(220,38,38,.3)}50%{text-shadow:0 0 60px rgba(220,38,38,.8),0 0 120px rgba(220,38,38,.5),0 0 200px rgba(220,38,38,.3)}}
@keyframes vx-splash-sweep{0%{top:0;opacity:0}10%{opacity:1}90%{opacity:1}100%{top:100%;opacity:0}}
`;

/** The splash element, in phase "enter". */
export const SPLASH_HTML =
  `<div id="${SPLASH_ELEMENT_ID}" data-testid="splash-screen" data-phase="enter" aria-label="Vexmoor Editor is starting">` +
  '<div class="vx-splash-line"></div>' +
  '<svg class="vx-splash-logo" width="120" height="120" viewBox="0 0 400 400" aria-hidden="true">' +
  '<defs><linearGradient id="vx-splash-gradient" x1="0" y1="0" x2="1" y2="1"><stop offset="0%" stop-color="#dc2626"/><stop offset="100%" stop-color="#991b1b"/></linearGradient></defs>' +
  '<circle cx="200" cy="200" r="180" fill="none" stroke="url(#vx-splash-gradient)" stroke-width="8" opacity="0.3"/>' +
  '<circle cx="200" cy="200" r="140" fill="none" stroke="#dc2626" stroke-width="2" opacity="0.15"/>' +
  '<path class="vx-splash-play" d="M160 140v120l100-60z" fill="url(#vx-splash-gradient)"/>' +
  '</svg>' +
  '<div class="vx-splash-brand">VEXMOOR</div>' +
  '<div class="vx-splash-tag">Video Editor</div>' +
  '</div>';

/**
 * Runs in the page as it is parsed, right after the markup: notes when the splash was first drawn and
 * brings it to "visible" at 200 ms while the modules still load. The application takes it from there.
 */
export const SPLASH_BOOT_SCRIPT =
  `(function(){var s=document.getElementById('${SPLASH_ELEMENT_ID}');if(!s)return;` +
  `s.setAttribute('${SPLASH_START_ATTRIBUTE}',String(performance.now()));` +
  `setTimeout(function(){if(s.getAttribute('data-phase')==='enter')s.setAttribute('data-phase','visible');},${SPLASH_VISIBLE_AT_MS});})();`;

/** index.html with the splash written in: its style in the head, its markup and script first in the body. */
export function withStaticSplash(html: string): string {
  if (html.includes(`id="${SPLASH_ELEMENT_ID}"`)) return html;
  return html
    .replace('</head>', `<style id="${SPLASH_STYLE_ID}">${SPLASH_CSS}</style>\n  </head>`)
    .replace(/<body([^>]*)>/, (body) => `${body}\n    ${SPLASH_HTML}\n    <script>${SPLASH_BOOT_SCRIPT}</script>`);
}
