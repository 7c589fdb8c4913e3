import { useState } from 'react';
import { labelOf } from '../model/labels.js';
import { drivableUnits, MACRO_NAME_LENGTH, unmappedKeys } from '../model/macroEdits.js';
import { UNIT_DESCRIPTORS } from '../model/unitDescriptors.js';
import { unitAccent } from '../controls/unitLook.js';

const percent = (x) => Math.round(x * 100);

function TargetRow({ target, index, macroIndex, chain, actions }) {
  const [unit, key, lo, hi] = target;
  const end = (which, label, value) => (
    <label className="mp-end">
      {label}
      <input type="number" min="0" max="100" step="1" value={percent(value)}
        aria-label={`${label} (${UNIT_DESCRIPTORS[unit].name} ${labelOf(unit, key)})`}
        onChange={(event) => actions.setMacroTargetEnd(macroIndex, index, which, Number(event.target.value))} />
      %
    </label>
  );
  return (
    <li className="mp-row">
      <span className="mp-unit" style={{ color: unitAccent(unit) }}>{UNIT_DESCRIPTORS[unit].name}</span>
      <span className="mp-key">{labelOf(unit, key)}{chain.includes(unit) ? '' : ' · not in the rack'}</span>
      {end(2, 'from', lo)}
      {end(3, 'to', hi)}
      <button type="button" className="mp-x" aria-label={`Remove ${labelOf(unit, key)} from the macro`}
        onClick={() => actions.removeMacroTarget(macroIndex, index)}>✕</button>
    </li>
  );
}

function AddRow({ macro, macroIndex, chain, actions }) {
  const units = drivableUnits(chain);
  const [chosen, setChosen] = useState(units[0]);
  const unit = units.includes(chosen) ? chosen : units[0];
  const keys = unit ? unmappedKeys(macro, unit) : [];
  const [chosenKey, setChosenKey] = useState('');
  const key = keys.includes(chosenKey) ? chosenKey : keys[0];
  if (!unit)
    return <p className="mp-note">No unit in the rack has controls a macro can drive.</p>;
  return (
    <div className="mp-add">
      <span>Add</span>
      <select aria-label="Unit" value={unit} onChange={(event) => setChosen(event.target.value)}>
        {units.map((u) => <option key={u} value={u}>{UNIT_DESCRIPTORS[u].name}</option>)}
      </select>
      <select aria-label="Control" value={key ?? ''} disabled={!key}
        onChange={(event) => setChosenKey(event.target.value)}>
        {key ? keys.map((k) => <option key={k} value={k}>{labelOf(unit, k)}</option>)
          : <option value="">all mapped</option>}
      </select>
      <button type="button" disabled={!key} onClick={() => actions.addMacroTarget(macroIndex, unit, key)}>
        Add to macro
      </button>
    </div>
  );
}

// The mapper of one macro: its name, learn mode, its targets and their ranges.
export function MacroMapper({ macro, index, chain, learn, actions }) {
  return (
    <section className="mapper" aria-label={`Macro ${index + 1}`}>
      <div className="mp-top">
        <b>{`Macro ${index + 1}`}</b>
        <input className="mp-name" aria-label="Macro name" maxLength={MACRO_NAME_LENGTH} value={macro.name}
          onChange={(event) => actions.renameMacro(index, event.target.value)} />
        <button type="button" className={`mp-learn${learn ? ' on' : ''}`} aria-pressed={learn}
          onClick={actions.toggleLearn}>
          {learn ? 'Now move any knob in the rack…' : 'Learn: move a knob'}
        </button>
        {macro.custom && (
          <button type="button" title="Give this knob back to the rack" onClick={() => actions.backToAutomatic(index)}>
            Back to automatic
          </button>
        )}
        <button type="button" className="mp-close" aria-label="Close the mapper" onClick={actions.closeMapper}>✕</button>
      </div>
      {macro.t.length === 0
        ? <p className="mp-note">Nothing mapped yet. Add a control below, or press Learn and move one.</p>
        : (
          <ul className="mp-list">
            {macro.t.map((target, j) => (
              <TargetRow key={`${target[0]}.${target[1]}`} target={target} index={j} macroIndex={index} chain={chain}
                actions={actions} />
            ))}
          </ul>
        )}
      <AddRow macro={macro} macroIndex={index} chain={chain} actions={actions} />
    </section>
  );
}
