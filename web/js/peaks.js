// Waveform overviews from "/__peaks": one request per source, zoom and tempo, the whole source at
// one bucket per pixel (at most 20000 buckets), kept until the zoom or tempo changes.
import { state, secondsPerBeat } from "./state.js";

const cache = new Map(); // key -> { data: Float32Array | null, secondsPerBucket, pending }
let onArrive = () => {};
let inFlight = 0;
const queue = [];

export function onPeaks(fn) {
  onArrive = fn;
}

function keyOf(source) {
  return source.id + "|" + state.ppb + "|" + state.doc.bpm;
}

// Peaks of a source at the current zoom, or null while they are on their way.
export function peaksFor(source) {
  if (!source || !(source.seconds > 0)) return null;
  const key = keyOf(source);
  let entry = cache.get(key);
  if (!entry) {
    const buckets = Math.max(1, Math.min(20000, Math.ceil((source.seconds / secondsPerBeat()) * state.ppb)));
    entry = { data: null, buckets, secondsPerBucket: source.seconds / buckets, failed: false };
    cache.set(key, entry);
    queue.push({ key, entry, source });
    pump();
  }
  return entry.data ? entry : null;
}

function pump() {
  while (inFlight < 4 && queue.length) {
    const job = queue.shift();
    if (cache.get(job.key) !== job.entry) continue;
    inFlight++;
    const url = "/__peaks?src=" + encodeURIComponent(job.source.id) + "&c=" + job.entry.buckets + "&s=0&e=" + job.source.seconds;
    fetch(url)
      .then((r) => (r.ok ? r.arrayBuffer() : null))
      .then((buffer) => {
        if (buffer && buffer.byteLength >= 12) {
          const count = Math.floor(buffer.byteLength / 12);
          job.entry.data = new Float32Array(buffer, 0, count * 3);
          job.entry.buckets = count;
          job.entry.secondsPerBucket = job.source.seconds / count;
          onArrive();
        } else job.entry.failed = true;
      })
      .catch(() => {
        job.entry.failed = true;
      })
      .finally(() => {
        inFlight--;
        pump();
      });
  }
}

// Drops the overviews of other zoom levels so that memory follows what is shown.
export function forgetOtherZooms() {
  const suffix = "|" + state.ppb + "|" + state.doc.bpm;
  for (const key of [...cache.keys()]) if (!key.endsWith(suffix)) cache.delete(key);
}
