import { PlusIcon } from '../controls/icons.jsx';
import { Knob } from '../controls/Knob.jsx';
import { macroSummary } from '../model/labels.js';
import { MAX_MACROS } from '../model/rackSanitise.js';

const MACRO_KNOB = 52;

// The master unit's macro knobs: each turns its targets; ✎ opens its mapper.
export function MacroBank({ macros, chain, mapper, actions }) {
  return (
    <div className="macros">
      <div className="mhead">
        <b>MACROS</b>
        <span>one knob · many units · ✎ to map your own</span>
      </div>
      <div className="mrow">
        {macros.map((macro, index) => {
          const dead = !macro.t.some(([unit]) => chain.includes(unit));
          return (
            <div key={index} className={`mac${dead ? ' dead' : ''}${mapper === index ? ' open' : ''}`}>
              <Knob label={macro.name} value={macro.v} size={MACRO_KNOB} className="mk"
                sub={macro.custom ? macroSummary(macro.t, chain) : macro.tg}
                title={macro.custom ? undefined : macro.tg}
                onChange={(v) => actions.turnMacro(index, v)} />
              <button type="button" className="medit" aria-expanded={mapper === index}
                aria-label={`Map ${macro.name}`} onClick={() => actions.openMapper(index)}>
                ✎{macro.custom ? ' yours' : ''}
              </button>
            </div>
          );
        })}
        {macros.length < MAX_MACROS && (
          <button type="button" className="madd" onClick={actions.addMacro}>
            <b><PlusIcon /></b><span>New macro</span>
          </button>
        )}
      </div>
    </div>
  );
}
