import { useRef, useState } from 'react';
import { slotInsertPosition } from '../model/rackMoves.js';

// Where the drag image hangs from the pointer.
const IMAGE_OFFSET = 30;
const UNIT_TYPE = 'text/plain';

// Dragging units: from a slot's grip, an effect button or a flow node, over the
// slots, the master unit, the rest of the bay or a flow node. The dragged unit
// travels as plain text; only drags that began here count.
export function useUnitDrag({ chain, moveUnit, imageOf }) {
  const [drag, setDrag] = useState(null);
  const current = useRef(null);
  const update = (next) => {
    current.current = next;
    setDrag(next);
  };

  const over = (event, target) => {
    const dragging = current.current;
    if (!dragging || !event.dataTransfer.types.includes(UNIT_TYPE))
      return;
    event.preventDefault();
    event.stopPropagation();
    event.dataTransfer.dropEffect = 'move';
    const next = { ...dragging, ...target };
    if (next.position !== dragging.position || next.flow !== dragging.flow)
      update(next);
  };

  const drop = (event) => {
    const dragging = current.current;
    if (!dragging)
      return;
    event.preventDefault();
    event.stopPropagation();
    const from = chain.indexOf(dragging.unit);
    if (dragging.flow !== null) {
      // Onto a flow node: the unit takes that node's place.
      moveUnit(dragging.unit, from >= 0 && from < dragging.flow ? dragging.flow + 1 : dragging.flow);
    } else if (dragging.position !== null) {
      moveUnit(dragging.unit, dragging.position);
    }
    update(null);
  };

  return {
    drag,
    // Props of whatever a unit is dragged by.
    source: (unit) => ({
      draggable: true,
      onDragStart(event) {
        event.dataTransfer.setData(UNIT_TYPE, unit);
        event.dataTransfer.effectAllowed = 'move';
        const image = imageOf(unit) ?? event.currentTarget;
        event.dataTransfer.setDragImage(image, IMAGE_OFFSET, IMAGE_OFFSET);
        update({ unit, position: null, flow: null });
      },
      onDragEnd: () => update(null),
    }),
    // Props of the places a unit may be dropped.
    slot: (index) => ({
      onDragOver(event) {
        const box = event.currentTarget.getBoundingClientRect();
        const upper = event.clientY < box.top + box.height / 2;
        over(event, { position: slotInsertPosition(index, upper), flow: null });
      },
      onDrop: drop,
    }),
    master: () => ({ onDragOver: (event) => over(event, { position: 0, flow: null }), onDrop: drop }),
    bay: () => ({ onDragOver: (event) => over(event, { position: chain.length, flow: null }), onDrop: drop }),
    flowNode: (index) => ({ onDragOver: (event) => over(event, { position: null, flow: index }), onDrop: drop }),
  };
}
