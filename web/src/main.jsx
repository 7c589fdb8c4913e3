// The page's entry: link handling, the colour theme, and the application root inside
// its error boundary.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { bridge } from './bridge/bridge.js';
import { makeWindowOpen } from './bridge/externalLinks.js';
import { localStore } from './bridge/localStore.js';
import { installSafeDraw } from './controls/safeDraw.js';
import { ErrorBoundary } from './panels/ErrorBoundary.jsx';
import { App } from './screens/App.jsx';
import './styles/page.css';

window.open = makeWindowOpen(bridge);
installSafeDraw({ store: localStore });
document.documentElement.dataset.theme = 'dark';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <ErrorBoundary>
      <App bridge={bridge} />
    </ErrorBoundary>
  </StrictMode>,
);
