import { useId } from 'react';
import { glyphColours, UNIT_GLYPHS } from './unitGlyphs.jsx';

// The small picture of a unit, at 76 x 50 or any size given.
export function UnitGlyph({ unit, width = 76, height = 50 }) {
  const id = `kr-g-${useId().replace(/[^a-zA-Z0-9]/g, '')}`;
  const draw = UNIT_GLYPHS[unit];
  return (
    <svg className="glyph" viewBox="0 0 76 50" width={width} height={height} aria-hidden="true">
      {draw?.(id, glyphColours(unit))}
    </svg>
  );
}
