// A/B compare: two sides, A at first. Flipping keeps the side being left and shows
// the other as it was left, with the tempo of now; the first flip finds B empty,
// so B starts as a copy of A.
export const AB_START = Object.freeze({ side: 'A', kept: Object.freeze({ A: null, B: null }), flipped: false });

const otherSide = (side) => (side === 'A' ? 'B' : 'A');

// shown: {rack, cur} on screen now. Gives the new A/B state and what to show, or
// null for "leave the rack as it is".
export function flipAB(ab, shown) {
  const other = otherSide(ab.side);
  const back = ab.kept[other];
  return {
    ab: { side: other, kept: { ...ab.kept, [ab.side]: shown }, flipped: true },
    show: back ? { rack: { ...back.rack, bpm: shown.rack.bpm }, cur: back.cur } : null,
  };
}

export function abTitle(ab) {
  const hint = ab.flipped ? '' : ' (B starts as a copy of A: flip, change it, flip back)';
  return `You are on ${ab.side}. Flip to ${otherSide(ab.side)} to compare${hint}.`;
}
