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

  // The drop's own place counts, not the last drag-over's: browsers may deliver that
  // one late.
  const drop = (event, target) => {
    const dragging = current.current;
    if (!dragging)
      return;
    event.preventDefault();
    event.stopPropagation();
    const { position, flow } = target;
    const from = chain.indexOf(dragging.unit);
    if (flow !== null) {
      // Onto a flow node: the unit takes that node's place.
      moveUnit(dragging.unit, from >= 0 && from < flow ? flow + 1 : flow);
    } else if (position !== null) {
      moveUnit(dragging.unit, position);
    }
    update(null);
  };

  // Props of a place a unit may be dropped, whose target the event gives.
  const zone = (targetOf) => ({
    onDragOver: (event) => over(event, targetOf(event)),
    onDrop: (event) => drop(event, targetOf(event)),
  });

  const slotTarget = (index) => (event) => {
    const box = event.currentTarget.getBoundingClientRect();
    return { position: slotInsertPosition(index, event.clientY < box.top + box.height / 2), flow: null };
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
    slot: (index) => zone(slotTarget(index)),
    master: () => zone(() => ({ position: 0, flow: null })),
    bay: () => zone(() => ({ position: chain.length, flow: null })),
    flowNode: (index) => zone(() => ({ position: null, flow: index })),
  };
}
