// A MIDI region's notes by start, kept per region record: the notes of a span are then found by a
// binary search instead of a pass over all of them. A push brings new records, so a stale index
// is never read.
const indexes = new WeakMap();

function indexOf(clip) {
  let index = indexes.get(clip);
  if (index) return index;
  const notes = clip.notes;
  const order = notes.map((n, i) => i).sort((a, b) => notes[a].start - notes[b].start);
  let longest = 0, lo = 127, hi = 0;
  for (const n of notes) {
    if (n.length > longest) longest = n.length;
    if (n.pitch < lo) lo = n.pitch;
    if (n.pitch > hi) hi = n.pitch;
  }
  index = { order, longest, lo, hi };
  indexes.set(clip, index);
  return index;
}

// The lowest and highest pitch of the region's notes (127 and 0 when it has none).
export function pitchRange(clip) {
  const { lo, hi } = indexOf(clip);
  return { lo, hi };
}

// The notes that sound within the span of beats, in order of their start.
export function* notesInSpan(clip, fromBeat, toBeat) {
  const { order, longest } = indexOf(clip);
  const notes = clip.notes;
  let lo = 0, hi = order.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (notes[order[mid]].start < fromBeat - longest) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < order.length; ++i) {
    const n = notes[order[i]];
    if (n.start > toBeat) return;
    if (n.start + n.length >= fromBeat) yield n;
  }
}
