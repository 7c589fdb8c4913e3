import { forwardRef } from 'react';

// A button of the rack's top bar; `on` lights it while its state is active.
export const TopBarButton = forwardRef(function TopBarButton({ on = false, className = '', ...rest }, ref) {
  return <button type="button" ref={ref} className={`tb-btn${on ? ' on' : ''} ${className}`.trim()} {...rest} />;
});
