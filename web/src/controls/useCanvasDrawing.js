import { useRef } from 'react';
import { useAnimationFrame } from './pointerHooks.js';
import { canvasDensity } from './safeDraw.js';

// A frame's time step is held to this, so a stalled page does not jump its pictures.
export const LONGEST_FRAME_S = 0.05;

// The canvas hook every drawing uses: on each frame it sizes the pixel buffer to the
// canvas's CSS size times the density (at most 2), scales the context to CSS pixels
// and calls draw(context, width, height, seconds since the last frame). A canvas with
// no size is skipped. Returns the ref to put on the canvas.
export function useCanvasDrawing(draw, { halvern = false } = {}) {
  const ref = useRef(null);
  useAnimationFrame((now, dt) => {
    const canvas = ref.current;
    if (!canvas)
      return;
    const { width, height } = canvas.getBoundingClientRect();
    const cssWidth = canvas.clientWidth || width;
    const cssHeight = canvas.clientHeight || height;
    if (!cssWidth || !cssHeight)
      return;
    const density = canvasDensity(window.devicePixelRatio, { halvern });
    const pixelWidth = Math.round(cssWidth * density);
    const pixelHeight = Math.round(cssHeight * density);
    if (canvas.width !== pixelWidth || canvas.height !== pixelHeight) {
      canvas.width = pixelWidth;
      canvas.height = pixelHeight;
    }
    const context = canvas.getContext('2d');
    context.setTransform(density, 0, 0, density, 0, 0);
    draw(context, cssWidth, cssHeight, Math.min(LONGEST_FRAME_S, dt));
  });
  return ref;
}
