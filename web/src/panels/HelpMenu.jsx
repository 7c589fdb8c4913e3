import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { TopBarButton } from '../controls/TopBarButton.jsx';

// The menu hangs this far below the top of its button, in rack pixels.
const MENU_DROP = 36;
const BUTTON_HEIGHT = 28;

// The HELP button at the end of the top bar and its menu. The menu and the layer
// that closes it live at the document's top: the rack is scaled as a whole, and a
// full-window layer inside it would cover only the rack.
export function HelpMenu({ open, onOpenChange, items }) {
  const buttonRef = useRef(null);
  const [anchor, setAnchor] = useState(null);

  const measure = useCallback(() => {
    const box = buttonRef.current.getBoundingClientRect();
    const scale = box.height / BUTTON_HEIGHT;
    setAnchor({ top: box.top + MENU_DROP * scale, right: window.innerWidth - box.right });
  }, []);

  useLayoutEffect(() => {
    if (open)
      measure();
  }, [open, measure]);

  useEffect(() => {
    if (!open)
      return undefined;
    const onKey = (event) => {
      if (event.key === 'Escape')
        onOpenChange(false);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('resize', measure);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', measure);
    };
  }, [open, onOpenChange, measure]);

  const choose = (item) => {
    onOpenChange(false);
    item.action();
  };

  return (
    <>
      <TopBarButton ref={buttonRef} on={open} aria-haspopup="menu" aria-expanded={open}
        onClick={() => onOpenChange(!open)}>
        HELP
      </TopBarButton>
      {open && anchor && createPortal(
        <>
          <div className="help-layer" onClick={() => onOpenChange(false)} />
          <div className="help-menu" role="menu" style={{ top: anchor.top, right: anchor.right }}>
            {items.map((item) => (
              <button key={item.label} type="button" role="menuitem" onClick={() => choose(item)}>
                {item.label}
              </button>
            ))}
          </div>
        </>,
        document.body,
      )}
    </>
  );
}
