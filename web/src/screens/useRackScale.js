import { useLayoutEffect, useRef, useState } from 'react';
import { rackScale, UNMEASURED_HEIGHT } from './rackScale.js';

// Watches the screen's container and the rack, and gives the rack's scale and the
// height the container must take for the scaled rack.
export function useRackScale() {
  const containerRef = useRef(null);
  const rackRef = useRef(null);
  const [fit, setFit] = useState({ scale: 1, height: UNMEASURED_HEIGHT });

  useLayoutEffect(() => {
    const container = containerRef.current;
    const rack = rackRef.current;
    const measure = () => {
      const scale = rackScale(container.clientWidth);
      const height = rack.offsetHeight * scale;
      setFit((old) => (old.scale === scale && old.height === height ? old : { scale, height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(container);
    observer.observe(rack);
    return () => observer.disconnect();
  }, []);

  return { containerRef, rackRef, ...fit };
}
