// Beats and pixels, bars and beats, and the snapping grid.
import { state } from "./state.js";

export const beatToX = (beat, scrollLeft) => beat * state.ppb - scrollLeft;
export const xToBeat = (x, scrollLeft) => (x + scrollLeft) / state.ppb;

// The grid a drag snaps to: a beat, or finer subdivisions when zoomed in far enough to see them.
export function gridBeats() {
  if (state.ppb >= 160) return 0.25;
  if (state.ppb >= 80) return 0.5;
  if (state.ppb >= 12) return 1;
  return state.doc.num;
}

export function snapBeat(beat, free) {
  if (free || !state.snap) return Math.max(0, beat);
  const g = gridBeats();
  return Math.max(0, Math.round(beat / g) * g);
}

// Bars.beats.ticks (1-based), four ticks to the beat shown as hundredths of a beat.
export function barsBeats(beat) {
  const b = Math.max(0, beat);
  const perBar = state.doc.num;
  const bar = Math.floor(b / perBar) + 1;
  const inBar = b - (bar - 1) * perBar;
  const whole = Math.floor(inBar);
  const hundredths = Math.floor((inBar - whole) * 100);
  return bar + "." + (whole + 1) + "." + String(hundredths).padStart(2, "0");
}

export function formatSeconds(seconds) {
  const s = Math.max(0, seconds);
  const m = Math.floor(s / 60);
  return m + ":" + (s - m * 60).toFixed(3).padStart(6, "0");
}

// The step between ruler labels in beats, so that labels are at least minPixels apart.
export function rulerStep(minPixels) {
  const perBar = state.doc.num;
  const steps = [0.25, 0.5, 1, perBar, perBar * 2, perBar * 4, perBar * 8, perBar * 16, perBar * 32, perBar * 64];
  for (const s of steps) if (s * state.ppb >= minPixels) return s;
  return steps[steps.length - 1];
}
